/*
 * Reads launch arguments as space-separated switches: two prefix characters, a name, '=' and a
 * value. It keeps winid, token and source in one process-wide instance guarded by one mutex, and
 * sends a fixed payload to the window whose handle winid names. SetCommandLine must come first;
 * until then every lookup sees empty arguments and nothing is sent. Parsing is done by
 * GetVeskTokenFromCommandLine or on the first send, and logged arguments and queries show the
 * token value as ***.
 */
#include "platform/window_message_handler.h"

#include <cstring>

#include "app/format.h"
#include "app/logger.h"
#include "os/paths.h"
#include "os/platform_notice.h"
#include "os/text.h"

namespace {

constexpr char kTokenSwitch[] = "token";
constexpr char kMask[] = "***";

// Splits on spaces only: runs of spaces give no empty tokens, and tabs stay inside tokens.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

struct Switch {
    std::string name;
    std::string value;
    bool named;  // the first '=' stands after the prefix and a name
};

// Examples: --token=ab gives name token and value ab, named. --winid gives name winid, with the
// whole token as its value, not named. --=x has eq 2, so its name is empty and it is not named.
Switch Parse(const std::string& token) {
    Switch s;
    size_t eq = token.find('=');
    size_t prefix = token.size() < 2 ? token.size() : 2;
    s.value = eq == std::string::npos ? token : token.substr(eq + 1);
    if (eq == std::string::npos || eq < 2) s.name = token.substr(prefix);
    else s.name = token.substr(2, eq - 2);
    s.named = eq != std::string::npos && eq >= 3;
    return s;
}

// The log writer with the function names and lines the hand-off has always
// logged under.
void LogAt(const char* function, int line, const std::wstring& message) {
    Logger::Instance().Write(L"INFO", message, function, line, false);
}

}  // namespace

CWindowMessageHandler& CWindowMessageHandler::GetInstance() {
    // Created once on first use, even if first called from several threads, and not destroyed
    // here, so it stays usable for the rest of the process.
    static CWindowMessageHandler* instance = new CWindowMessageHandler();
    return *instance;
}

CWindowMessageHandler::CWindowMessageHandler() : applicationName_(os::ApplicationName()) {}

void CWindowMessageHandler::SetCommandLine(const std::wstring& argumentText) {
    std::lock_guard<std::mutex> lock(mutex_);
    arguments_ = argumentText;
}

void CWindowMessageHandler::SetApplicationName(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    applicationName_ = name;
}

std::wstring CWindowMessageHandler::Arguments() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arguments_;
}

std::wstring CWindowMessageHandler::fileparam() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fileparam_;
}
std::wstring CWindowMessageHandler::winid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return winid_;
}
std::wstring CWindowMessageHandler::token() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return token_;
}
std::wstring CWindowMessageHandler::source() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return source_;
}

// The first token whose name equals key wins. A token without '=' matches too and returns the
// whole token, so a lone --winid gives "--winid" for key winid. An empty key or no match gives an
// empty string.
std::string CWindowMessageHandler::FindParam(const std::string& arguments, const std::string& key) {
    if (key.empty()) return {};
    for (const std::string& token : Tokens(arguments)) {
        Switch s = Parse(token);
        if (s.name == key) return s.value;
    }
    return {};
}

// Only named tokens enter the query, joined by &: --winid=7 x --token=ab gives winid=7&token=ab,
// or winid=7&token=*** when masked.
std::string CWindowMessageHandler::BuildQuery(const std::string& arguments, bool masked) {
    std::string query;
    for (const std::string& token : Tokens(arguments)) {
        Switch s = Parse(token);
        if (!s.named) continue;
        if (!query.empty()) query += "&";
        query += s.name + "=" + ((masked && s.name == kTokenSwitch) ? std::string(kMask) : s.value);
    }
    return query;
}

// Every space is kept as it stands, and only tokens with '=' named token are masked: "a
// --token=ab" becomes "a  --token=***".
std::wstring CWindowMessageHandler::MaskArguments(const std::wstring& arguments) {
    std::string text = os::ToAnsi(arguments);
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            out += text[i++];
            continue;
        }
        size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        std::string token = text.substr(start, i - start);
        size_t eq = token.find('=');
        if (eq != std::string::npos && Parse(token).name == kTokenSwitch) token = token.substr(0, eq + 1) + kMask;
        out += token;
    }
    return os::FromAnsi(out);
}

// Little-endian layout: kind sits in bytes 0 to 3, and two-byte text units start at byte 4, so
// 1024 units end at byte 2052, where the value 1 is written.
std::vector<uint8_t> CWindowMessageHandler::BuildPayload(int32_t kind) {
    std::vector<uint8_t> payload(kPayloadSize, 0);
    auto put32 = [&payload](size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) payload[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, static_cast<uint32_t>(kind));
    payload[4] = 0x31;  // text unit 0: '1'; the other 1023 units stay zero
    payload[5] = 0x00;
    put32(2052, 1);
    return payload;
}

// Skips leading spaces and tabs, takes an optional sign and the digits after it, and stops at any
// other character; the result is cut to 32 bits. " 123x" gives 123, "-1" gives 4294967295, and no
// digits gives 0.
uint64_t CWindowMessageHandler::ParseWindowHandle(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) value = value * 10 + (text[i] - L'0');
    // A handle is a 32-bit number on the platform's side.
    uint32_t handle = static_cast<uint32_t>(negative ? 0 - value : value);
    return handle;
}

std::wstring CWindowMessageHandler::GetVeskParamFromCommandLine(const std::wstring& key) {
    std::wstring arguments = Arguments();
    LogAt("CWindowMessageHandler::GetVeskParamFromCommandLine", 156, MaskArguments(arguments));
    return os::FromAnsi(FindParam(os::ToAnsi(arguments), os::ToAnsi(key)));
}

void CWindowMessageHandler::GetVeskTokenFromCommandLine() {
    LogAt("CWindowMessageHandler::GetVeskTokenFromCommandLine", 80, MaskArguments(Arguments()));
    std::wstring winid = GetVeskParamFromCommandLine(L"winid");
    std::wstring token = GetVeskParamFromCommandLine(L"token");
    std::wstring source = GetVeskParamFromCommandLine(L"source");
    // The lock is taken only after the three lookups, because each one goes through Arguments(),
    // which takes the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    winid_ = winid;
    token_ = token;
    source_ = source;
    parsed_ = true;
}

std::wstring CWindowMessageHandler::GetVeskUriFromCommandLine() {
    const char* function = "CWindowMessageHandler::GetVeskUriFromCommandLine";
    std::wstring arguments = Arguments();
    std::wstring name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name = applicationName_;
    }
    LogAt(function, 91, MaskArguments(arguments));
    LogAt(function, 100, name);

    // Example: the application name app_42 sets fileparam_ to 42 and head to fileparam=42; with
    // --winid=7 the result is fileparam=42&winid=7. Only the last '_' counts, and a name without
    // one leaves head empty.
    std::string head;
    std::string ansiName = os::ToAnsi(name);
    size_t underscore = ansiName.rfind('_');
    if (underscore != std::string::npos) {
        std::wstring suffix = os::FromAnsi(ansiName.substr(underscore + 1));
        std::lock_guard<std::mutex> lock(mutex_);
        fileparam_ = suffix;
        head = "fileparam=" + os::ToAnsi(suffix);
    }
    std::string ansiArguments = os::ToAnsi(arguments);
    auto join = [&head](const std::string& tail) {
        if (head.empty()) return tail;
        return tail.empty() ? head : head + "&" + tail;
    };
    std::wstring result = os::FromAnsi(join(BuildQuery(ansiArguments, false)));
    LogAt(function, 148,
          Util::Format(L"GetVeskUriFromCommandLine: %s", os::FromAnsi(join(BuildQuery(ansiArguments, true)))));
    return result;
}

void CWindowMessageHandler::SendShowWindowMessage(uint64_t wParam) {
    bool parsed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parsed = parsed_;
    }
    // Parsed outside the lock, because the parse takes mutex_ itself.
    if (!parsed) GetVeskTokenFromCommandLine();
    std::wstring target = winid();
    // Without a winid argument, nothing is sent or logged.
    if (target.empty()) return;
    long result = os::SendPlatformNotice(ParseWindowHandle(target), wParam, static_cast<uint32_t>(message_kind_),
                                         BuildPayload(message_kind_));
    LogAt("CWindowMessageHandler::SendShowWindowMessage", 45,
          Util::FormatBuffer(256, L"SendShowWindowMessage lret:%d", result));
}
