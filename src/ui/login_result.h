// The login page's verdict, as it passes it through the script bridge:
// "<outcome>|<login parameters>[|ignored...]".
#pragma once

#include <string>

namespace ui {

struct LoginResult {
    enum class Kind {
        Malformed,  // empty, or no "|" at all
        Rejected,   // outcome other than "true"
        Accepted,   // outcome "true" in any letter case
    } kind = Kind::Malformed;
    std::wstring parameters;  // field 1; empty unless accepted
};

LoginResult ParseLoginResult(const std::wstring& text);

// The text with every field after the outcome replaced by "***", for log
// lines: the login parameters are the player's credential.
std::wstring MaskLoginResult(const std::wstring& text);

}  // namespace ui
