// What page script hands the launcher: the bridge's arguments (any number,
// any text), the method names, the login result text, and from there the
// game's command line with its masked log form; and the launcher's own path
// handed back to script as a string literal.
#include <vector>

#include "fuzz_support.h"
#include "ui/game_command.h"
#include "ui/login_result.h"
#include "ui/main_dialog.h"
#include "web/script_bridge.h"

namespace {

class QuietView : public ui::IMainView {
public:
    void Present(const ui::Frame&) override {}
    void LoadPage(const std::wstring&) override {}
    void HidePage() override { ++pageHidden; }
    void ShowPage() override {}
    void HideWindow() override {}
    void MinimizeWindow() override {}
    void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
    void EndDialog(ui::DialogResult) override {}
    void MaximizeFirstWindowOf(uint32_t) override {}

    int pageHidden = 0;
    std::vector<std::wstring> messages;
};

const std::wstring kExecutable = L"/opt/vmox-kx/vmox";

// A JavaScript string literal back to its UTF-16 units; nothing when it is
// not one of the forms JsStringLiteral writes.
std::optional<std::u16string> ReadJsLiteral(const std::string& literal) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
    std::u16string out;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        char c = literal[i];
        if (c == '"' || c < 0x20 || c > 0x7E) return std::nullopt;
        if (c != '\\') {
            out += static_cast<char16_t>(c);
            continue;
        }
        if (++i + 1 >= literal.size()) return std::nullopt;
        c = literal[i];
        if (c == '"' || c == '\\') {
            out += static_cast<char16_t>(c);
        } else if (c == 'u' && i + 4 < literal.size()) {
            unsigned v = 0;
            for (int k = 1; k <= 4; ++k) {
                char h = literal[i + k];
                int d = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
                if (d < 0) return std::nullopt;
                v = v * 16 + static_cast<unsigned>(d);
            }
            out += static_cast<char16_t>(v);
            i += 4;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The UTF-16 units a script sees for launcher text.
std::u16string Utf16Units(const std::wstring& text) {
    std::u16string out;
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF) c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    std::vector<std::wstring> arguments(fdp.ConsumeIntegralInRange<size_t>(0, 4));
    const bool knownMethod = fdp.ConsumeBool();
    for (std::wstring& a : arguments) a = fuzz::ConsumeWide(fdp, 1024);
    if (knownMethod && arguments.size() >= 2) {
        arguments[arguments.size() - 2] = fdp.ConsumeBool() ? L"LoginResult" : L"GetCommandLine";
    }
    const std::wstring other = fuzz::ConsumeWide(fdp, 64);
    const std::wstring custom = fuzz::ConsumeWide(fdp, 256);

    QuietView view;
    ui::MainDialogServices services;
    services.executablePath = [] { return kExecutable; };
    services.customParameters = [&custom] { return custom; };
    services.clientPath = "/nonexistent-client";
    services.gameExtensionSet = true;
    ui::CMainDialog dialog(&view, services);
    const web::BridgeTarget target = [&dialog](const std::wstring& method, const std::wstring& parameters) {
        return dialog.JavascriptToCPLUSPLUS(method, parameters);
    };

    // Fewer than two arguments do nothing; otherwise the last two count.
    const std::optional<std::wstring> returned = web::InvokeBridge(target, arguments);
    FUZZ_CHECK(returned.has_value() == (arguments.size() >= 2));
    if (!returned) {
        FUZZ_CHECK(!dialog.LoginPending() && view.messages.empty() && view.pageHidden == 0);
        return 0;
    }
    const std::wstring& method = arguments[arguments.size() - 2];
    const std::wstring& parameters = arguments.back();
    FUZZ_CHECK(*returned == (method == L"GetCommandLine" ? kExecutable : std::wstring()));

    // The login result: accepted exactly for "true" before the first "|".
    const ui::LoginResult result = ui::ParseLoginResult(parameters);
    const size_t bar = parameters.find(L'|');
    if (bar == std::wstring::npos) {
        FUZZ_CHECK(result.kind == ui::LoginResult::Kind::Malformed);
    } else {
        FUZZ_CHECK(result.parameters.find(L'|') == std::wstring::npos);
        if (result.kind == ui::LoginResult::Kind::Accepted) {
            FUZZ_CHECK(os::EqualsIgnoreCaseAscii(parameters.substr(0, bar), L"true"));
            FUZZ_CHECK(parameters.compare(bar + 1, result.parameters.size(), result.parameters) == 0);
        } else {
            FUZZ_CHECK(result.kind == ui::LoginResult::Kind::Rejected);
            FUZZ_CHECK(!os::EqualsIgnoreCaseAscii(parameters.substr(0, bar), L"true"));
        }
        // The logged form is the same whatever follows the outcome.
        FUZZ_CHECK(ui::MaskLoginResult(parameters) == ui::MaskLoginResult(parameters.substr(0, bar + 1) + other));
    }
    const bool isLogin = method == L"LoginResult";
    FUZZ_CHECK(dialog.LoginPending() == (isLogin && result.kind == ui::LoginResult::Kind::Accepted));
    FUZZ_CHECK(view.pageHidden == (dialog.LoginPending() ? 1 : 0));
    FUZZ_CHECK(view.messages.size() == ((isLogin && result.kind == ui::LoginResult::Kind::Rejected) ? 1u : 0u));

    // The game's command line: the login parameters travel as Base64 of
    // UTF-8, and the logged line is the same whatever they are.
    const std::wstring login = result.parameters.empty() ? parameters : result.parameters;
    const ui::GameCommand command = ui::BuildGameCommand("/opt/vmox-kx/client", L"vmox", L"", login, custom);
    FUZZ_CHECK(command.arguments.size() == 2);
    FUZZ_CHECK(command.arguments[0].compare(0, 13, L"--parameters=") == 0);
    const auto decoded = fuzz::DecodeBase64(command.arguments[0].substr(13));
    FUZZ_CHECK(decoded && *decoded == os::ToUtf8(login));
    const std::wstring replacement = other.empty() ? std::wstring(L"x") : other;
    if (!login.empty()) {
        const ui::GameCommand again = ui::BuildGameCommand("/opt/vmox-kx/client", L"vmox", L"", replacement, custom);
        FUZZ_CHECK(command.maskedCommandLine == again.maskedCommandLine);
    }
    FUZZ_CHECK(command.commandLine.find(command.arguments[0]) != std::wstring::npos);

    // The path handed back to script: an ASCII literal that reads back as
    // the same text, with nothing that could end the literal early.
    const std::string literal = web::JsStringLiteral(parameters);
    const auto units = ReadJsLiteral(literal);
    FUZZ_CHECK(units && *units == Utf16Units(parameters));
    return 0;
}
