// The command line that a game platform starts the launcher with: the
// switch grammar, the query text, the masked form that the log shows, the
// window handle and the file-name suffix ("fileparam").
#include <vector>

#include "fuzz_support.h"
#include "platform/window_message_handler.h"

namespace {

using Handler = CWindowMessageHandler;

struct Span {
    size_t begin;
    size_t end;
    // "=xtoken", "x=token": the "=" stands in the prefix, so the name is the
    // rest of the token and the value holds the name itself. Such a value is
    // fixed text, no secret; it is masked all the same.
    bool nameInValue;
};

// Where the values of the "token" switches stand in the argument bytes: the
// tokens with an "=" whose name is exactly "token".
std::vector<Span> TokenValues(const std::string& text) {
    std::vector<Span> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        const std::string token = text.substr(start, i - start);
        const size_t eq = token.find('=');
        if (eq == 7 && token.compare(2, 5, "token") == 0) out.push_back({start + 8, i, false});
        if (eq < 2 && token.size() == 7 && token.compare(2, 5, "token") == 0) out.push_back({start + eq + 1, i, true});
    }
    return out;
}

// The same bytes with every token value replaced by `other` (or, with
// `all`, by `other` also where the value holds the name).
std::string WithTokenValues(const std::string& text, const std::vector<Span>& spans, const std::string& other,
                            bool all) {
    std::string out;
    size_t at = 0;
    for (const Span& s : spans) {
        if (s.nameInValue && !all) continue;
        out += text.substr(at, s.begin - at) + other;
        at = s.end;
    }
    return out + text.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const std::wstring applicationName = fuzz::ConsumeWide(fdp, 128);
    std::string other = fdp.ConsumeRandomLengthString(32);
    for (char& c : other) {
        if (c == ' ' || c == '\0' || (c & 0x80)) c = 'x';
    }
    const std::wstring key = fuzz::ConsumeWide(fdp, 32);
    const std::wstring arguments = fuzz::ConsumeWide(fdp);
    const std::string bytes = os::ToAnsi(arguments);

    // The masked forms do not depend on the token's value at all: whatever
    // the token is, the log shows the same line, so it cannot show the token.
    const std::vector<Span> spans = TokenValues(bytes);
    const std::string otherBytes = WithTokenValues(bytes, spans, other, false);
    const std::wstring masked = Handler::MaskArguments(arguments);
    FUZZ_CHECK(masked == Handler::MaskArguments(os::FromAnsi(otherBytes)));
    FUZZ_CHECK(Handler::BuildQuery(bytes, true) == Handler::BuildQuery(otherBytes, true));
    // Masking changes nothing but the token values.
    FUZZ_CHECK(os::ToAnsi(masked) == WithTokenValues(bytes, spans, "***", true));

    // A value is one token: it never holds a blank.
    const std::string value = Handler::FindParam(bytes, os::ToAnsi(key));
    FUZZ_CHECK(value.find(' ') == std::string::npos);
    const std::string query = Handler::BuildQuery(bytes, false);
    FUZZ_CHECK(query.find(' ') == std::string::npos);

    // The platform's window is a 32-bit handle.
    FUZZ_CHECK(Handler::ParseWindowHandle(arguments) <= 0xFFFFFFFFull);

    // The process-wide handler reads the same switches and the file-name
    // suffix after the last "_".
    Handler& handler = Handler::GetInstance();
    handler.SetCommandLine(arguments);
    handler.SetApplicationName(applicationName);
    FUZZ_CHECK(handler.GetVeskParamFromCommandLine(key) == os::FromAnsi(value));
    const std::wstring uri = handler.GetVeskUriFromCommandLine();
    const std::string name = os::ToAnsi(applicationName);
    const size_t underscore = name.rfind('_');
    if (underscore != std::string::npos) {
        const std::wstring suffix = os::FromAnsi(name.substr(underscore + 1));
        FUZZ_CHECK(handler.fileparam() == suffix);
        FUZZ_CHECK(uri.compare(0, 10, L"fileparam=") == 0);
    }
    const std::vector<uint8_t> payload = Handler::BuildPayload(Handler::kMessageKind);
    FUZZ_CHECK(payload.size() == Handler::kPayloadSize);
    return 0;
}
