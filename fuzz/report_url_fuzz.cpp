// The report URLs: the OS text and the message travel escaped as single
// query values. Escaping then unescaping gives the text back; nothing in a
// value can split the query or the URL.
#include <cwchar>
#include <vector>

#include "fuzz_support.h"
#include "telemetry/report_url.h"

namespace {

bool Allowed(wchar_t c) {
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) return true;
    return std::wstring(L"-_.~!$'()*,:@%").find(c) != std::wstring::npos;
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> out(1);
    for (wchar_t c : text) {
        if (c == separator) out.emplace_back();
        else out.back() += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const size_t maxLength = fdp.ConsumeIntegralInRange<size_t>(0, 3000);
    const std::wstring osVersion = fuzz::ConsumeWide(fdp, 512);
    const std::wstring message = fuzz::ConsumeWide(fdp);

    // The whole text round trips (as scalar values: a lone surrogate
    // travels as U+FFFD).
    const std::wstring escaped = report_url::EscapeSegment(message);
    const auto back = fuzz::PercentDecode(escaped);
    if (escaped.size() < report_url::MaxEscapedLength - 12) {
        FUZZ_CHECK(back && *back == fuzz::AsScalarValues(message));
    }
    // Cut to a limit, the text is cut between whole characters: what comes
    // back is a beginning of the text.
    const std::wstring cut = report_url::EscapeSegment(message, maxLength);
    FUZZ_CHECK(cut.size() <= maxLength);
    const auto cutBack = fuzz::PercentDecode(cut);
    FUZZ_CHECK(cutBack.has_value());
    FUZZ_CHECK(fuzz::AsScalarValues(message).compare(0, cutBack->size(), *cutBack) == 0);
    for (wchar_t c : cut) FUZZ_CHECK(Allowed(c));

    // In the URL, each escaped value stays one parameter.
    report_url::MachineFields machine{L"uid", L"00-11-22-33-44-55", osVersion};
    const std::wstring url = report_url::MessageReportUrl(L"http://127.0.0.1/report/error", machine, message);
    const size_t query = url.find(L'?');
    FUZZ_CHECK(query != std::wstring::npos && url.find(L'#') == std::wstring::npos);
    const std::vector<std::wstring> parameters = Split(url.substr(query + 1), L'&');
    FUZZ_CHECK(parameters.size() == 5);
    const wchar_t* const names[] = {L"client_uid=", L"ditch_name=", L"mac=", L"os_version=", L"error_msg="};
    for (size_t i = 0; i < 5; ++i) FUZZ_CHECK(parameters[i].compare(0, std::wcslen(names[i]), names[i]) == 0);
    const auto osBack = fuzz::PercentDecode(parameters[3].substr(11));
    FUZZ_CHECK(osBack && fuzz::AsScalarValues(osVersion).compare(0, osBack->size(), *osBack) == 0);

    const int type = fdp.ConsumeIntegral<int>();
    const std::wstring event = report_url::EventReportUrl(L"", machine, type);
    FUZZ_CHECK(Split(event, L'&').size() == (report_url::EventParameter(type).empty() ? 4u : 5u));
    return 0;
}
