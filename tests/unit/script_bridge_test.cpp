/*
 * Tests the pieces that join the web page to the launcher. InvokeBridge decides from the script's
 * argument list whether and how the launcher's target is called. JsStringLiteral turns wide text
 * into a JavaScript string literal, and BridgeUserScript and BridgeRelayScript embed such literals
 * into the scripts the page runs. The key filter's BlocksKeyDown and BlocksWheel decide which keys
 * and wheel events are kept from the page.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "web/script_bridge.h"

namespace {

struct BridgeCase {
    const char* name;
    std::vector<std::wstring> arguments;
    // An empty optional means the target was never called, while an empty string is a call whose
    // answer was empty.
    std::optional<std::wstring> result;
    std::vector<std::wstring> seen;  // "method/parameters" reaching the launcher
};

// The launcher's side answers every call with a text of its own, so that a
// result shows which call it belongs to.
TEST(ScriptBridge, CallRules) {
    // Fewer than two arguments make no call. With two or more, the last two are the method and its
    // parameters. The method name goes through unchanged, lower case and unknown names included.
    const BridgeCase cases[] = {
        {"none", {}, std::nullopt, {}},
        {"oneArgument", {L"GetCommandLine"}, std::nullopt, {}},
        {"two", {L"GetCommandLine", L""}, std::wstring(L"answer 1 to GetCommandLine"), {L"GetCommandLine/"}},
        {"lowerCase", {L"getcommandline", L""}, std::wstring(L"answer 1 to getcommandline"), {L"getcommandline/"}},
        {"unknown", {L"Nope", L"x"}, std::wstring(L"answer 1 to Nope"), {L"Nope/x"}},
        {"threeTakesTheLastTwo",
         {L"ignored", L"LoginResult", L"true|a"},
         std::wstring(L"answer 1 to LoginResult"),
         {L"LoginResult/true|a"}},
        {"emptyAnswerStaysAResult", {L"Quiet", L""}, std::wstring(), {L"Quiet/"}},
    };
    for (const BridgeCase& c : cases) {
        std::vector<std::wstring> seen;
        // Each answer carries the count of calls so far, so "answer 1" proves that one invocation
        // made exactly one call.
        web::BridgeTarget target = [&](const std::wstring& m, const std::wstring& p) {
            seen.push_back(m + L"/" + p);
            if (m == L"Quiet") return std::wstring();
            return L"answer " + std::to_wstring(seen.size()) + L" to " + m;
        };
        EXPECT_EQ(web::InvokeBridge(target, c.arguments), c.result) << c.name;
        EXPECT_EQ(seen, c.seen) << c.name;
    }
}

TEST(ScriptBridge, PathBecomesASafeLiteral) {
    EXPECT_EQ(web::JsStringLiteral(L"/home/a b/\"x\"\\y"), "\"/home/a b/\\\"x\\\"\\\\y\"");
    EXPECT_EQ(web::JsStringLiteral(L"/家/</script>\n"), "\"/\\u5BB6/</script>\\u000A\"");
    // A character past U+FFFF is written as a surrogate pair. For U+1F3AE, 0x1F3AE - 0x10000 =
    // 0xF3AE gives high 0xD800 + 0x3C = 0xD83C and low 0xDC00 + 0x3AE = 0xDFAE.
    EXPECT_EQ(web::JsStringLiteral(std::wstring(L"a\U0001F3AE")), "\"a\\uD83C\\uDFAE\"");
    // Only a 32-bit wchar_t can hold a single value above U+10FFFF, so the case is skipped
    // elsewhere.
    if (sizeof(wchar_t) == 4) {
        // A value past U+10FFFF is no character: it reads back as U+FFFD, not
        // as an escape followed by stray digits.
        const std::wstring beyond(1, static_cast<wchar_t>(0x7C69E0B8));
        EXPECT_EQ(web::JsStringLiteral(beyond + L"38"), "\"\\uFFFD38\"");
    }
    // The user script must hold the path as a quoted literal, the JavascriptToCsharp name and the
    // quoted message name.
    std::string script = web::BridgeUserScript(L"/opt/vmox-kx/vmox", "vmox-bridge-call");
    EXPECT_NE(script.find("\"/opt/vmox-kx/vmox\""), std::string::npos);
    EXPECT_NE(script.find("JavascriptToCsharp"), std::string::npos);
    EXPECT_NE(script.find("\"vmox-bridge-call\""), std::string::npos);
    // The page's world never names the message handler.
    EXPECT_EQ(script.find("messageHandlers"), std::string::npos);
    // The relay script carries both the message name and the handler name as quoted literals.
    std::string relay = web::BridgeRelayScript("vmox-bridge-call", "vmoxBridge");
    EXPECT_NE(relay.find("\"vmox-bridge-call\""), std::string::npos);
    EXPECT_NE(relay.find("\"vmoxBridge\""), std::string::npos);
}

}  // namespace

#include "web/key_filter.h"

namespace {

// F5 held blocks every key, with or without control. Control blocks O, P and N but not other keys,
// and O without control passes.
TEST(KeyFilter, KeysThatNeverReachThePage) {
    using web::Key;
    struct Case {
        Key key;
        bool f5Held, control, blocked;
    };
    const Case cases[] = {
        {Key::F5, true, false, true},    {Key::F5, true, true, true},     {Key::O, false, true, true},
        {Key::P, false, true, true},     {Key::N, false, true, true},     {Key::O, false, false, false},
        {Key::Other, false, true, false}, {Key::Other, true, false, true}, {Key::Other, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(web::BlocksKeyDown({c.key, c.f5Held, c.control}), c.blocked)
            << static_cast<int>(c.key) << c.f5Held << c.control;
    }
}

// Only the first flag on its own, among these cases, drops the wheel event. Adding the second or
// the fourth flag lets it through.
TEST(KeyFilter, OnlyControlWheelIsDropped) {
    EXPECT_TRUE(web::BlocksWheel({true, false, false, false}));
    EXPECT_FALSE(web::BlocksWheel({false, false, false, false}));
    EXPECT_FALSE(web::BlocksWheel({true, true, false, false}));
    EXPECT_FALSE(web::BlocksWheel({true, false, false, true}));
}

}  // namespace
