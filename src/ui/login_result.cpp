/*
 * Splits the bridge text at its first and second "|". Only an outcome equal to "true", in any
 * case, makes it accepted and keeps the field as the parameters.
 */
#include "ui/login_result.h"

#include "os/text.h"

namespace ui {

LoginResult ParseLoginResult(const std::wstring& text) {
    LoginResult result;
    if (text.empty()) return result;
    size_t bar = text.find(L'|');
    if (bar == std::wstring::npos) return result;
    std::wstring outcome = text.substr(0, bar);
    size_t next = text.find(L'|', bar + 1);
    // "TRUE|abc|x" gives the outcome "TRUE" and the field "abc". Without a second bar, the field
    // runs to the end.
    std::wstring field1 = text.substr(bar + 1, next == std::wstring::npos ? std::wstring::npos : next - bar - 1);
    if (!os::EqualsIgnoreCaseAscii(outcome, L"true")) {
        result.kind = LoginResult::Kind::Rejected;
        return result;
    }
    result.kind = LoginResult::Kind::Accepted;
    result.parameters = field1;
    return result;
}

std::wstring MaskLoginResult(const std::wstring& text) {
    size_t bar = text.find(L'|');
    // Text with no bar is masked whole, and empty text stays empty.
    if (bar == std::wstring::npos) return text.empty() ? text : std::wstring(L"***");
    return text.substr(0, bar + 1) + L"***";
}

}  // namespace ui
