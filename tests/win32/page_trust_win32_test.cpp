// Which documents reach the launcher through the page's external object, on
// the real host: the popup's site hands out the real CImpIDispatch, the
// popup's event sink hears the top browser's documents as the browser
// reports them (NavigateComplete2 with the control's own browser object),
// and the calls come from the system's JScript engine and through InvokeEx,
// each with the caller's services as the browser's engines pass them
// (web/win32/page_stand_in.h). Only the entry page's top-level document, of
// the origin it was shown from, is heard; everything else is refused with
// one log line and reaches nothing.
#include <gtest/gtest.h>
#include <windows.h>
#include <dispex.h>
#include <exdispid.h>

#include <optional>
#include <string>
#include <vector>

#include "app/logger.h"
#include "browser_fixture.h"
#include "os/text.h"
#include "support/test_env.h"
#include "web/win32/imp_idispatch.h"
#include "web/win32/page_stand_in.h"
#include "web/win32/script_host.h"

namespace {

using browsertest::BrowserDialogTest;
using browsertest::CountedDispatch;
using browsertest::FireBeforeNavigate2;
using browsertest::FireNavigationEvent;
using web::win32::CallerRoute;
using web::win32::MakeStandInCaller;
using web::win32::StandInPlace;

// The configured entry address, and where the channel's server redirects it.
constexpr wchar_t kEntryAddress[] = L"http://127.0.0.1:18473/login/index.html?_t=1700000000";
constexpr wchar_t kEntryShown[] = L"http://localhost:18473/login/index.html?_t=1700000000";
constexpr wchar_t kExecutable[] = L"C:\\vmox-kx\\vmox.exe";

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string LogText() { return testenv::ReadFile(Logger::Instance().Path()); }

class PageTrustWin32 : public BrowserDialogTest {
protected:
    void SetUp() override {
        BrowserDialogTest::SetUp();
        if (HasFatalFailure()) return;
        dispatch_.SetTarget([this](const std::wstring& method, const std::wstring& parameters) {
            calls_.push_back(method + L"/" + parameters);
            return method == L"GetCommandLine" ? std::wstring(kExecutable) : std::wstring();
        });
        web::win32::CBrowserDialog::Options options;
        options.external = &dispatch_;
        options.trust = &dispatch_.trust();
        OpenDialog(std::move(options));
        ASSERT_TRUE(host().hasBrowser());
        // The page's window.external, as the browser gets it from the site.
        ASSERT_EQ(host().uiHandler()->GetExternal(external_.Receive()), S_OK);
        ASSERT_TRUE(external_);
    }
    void TearDown() override {
        external_.Reset();
        BrowserDialogTest::TearDown();
    }

    // The launcher asks for the entry page (Wine loads nothing).
    void RequestEntry() { dialog_.Navigate(kEntryAddress); }
    // The top browser reports a document shown, after redirects.
    void ShowTop(const wchar_t* url) {
        ASSERT_EQ(FireNavigationEvent(host().eventSink(), DISPID_NAVIGATECOMPLETE2, host().browser(), url), S_OK);
    }

    // One page call through the engine; the script's answer.
    std::wstring ScriptCall(IServiceProvider* caller, const wchar_t* method, const wchar_t* parameters) {
        std::wstring value, error;
        const std::wstring call =
            std::wstring(L"external.JavascriptToCsharp('") + method + L"', '" + parameters + L"')";
        EXPECT_TRUE(web::win32::EvalJScript(call, external_.get(), &value, &error, caller)) << os::ToUtf8(error);
        return value;
    }
    // The same call as the engines make it on the object itself.
    std::wstring DirectCall(IServiceProvider* caller, const wchar_t* method, const wchar_t* parameters) {
        auto ex = external_.As<IDispatchEx>(IID_IDispatchEx);
        EXPECT_TRUE(ex);
        if (!ex) return L"(no IDispatchEx)";
        VARIANT args[2];
        V_VT(&args[0]) = VT_BSTR;
        V_BSTR(&args[0]) = SysAllocString(parameters);
        V_VT(&args[1]) = VT_BSTR;
        V_BSTR(&args[1]) = SysAllocString(method);
        DISPPARAMS params{args, nullptr, 2, 0};
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(ex->InvokeEx(web::win32::kJavascriptToCsharpId, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                               &result, nullptr, caller),
                  S_OK);
        std::wstring answer = V_VT(&result) == VT_BSTR
                                  ? std::wstring(V_BSTR(&result), SysStringLen(V_BSTR(&result)))
                                  : std::wstring(L"(no text)");
        VariantClear(&result);
        VariantClear(&args[0]);
        VariantClear(&args[1]);
        return answer;
    }

    // Both calls of a page that tries to log in, through the engine and
    // directly: true when they reached the launcher, false when both were
    // refused (each with one log line, answering nothing).
    std::optional<bool> Reaches(IServiceProvider* caller) {
        const size_t dropped = Count(LogText(), "page call dropped");
        calls_.clear();
        const std::wstring viaScript = ScriptCall(caller, L"GetCommandLine", L"");
        ScriptCall(caller, L"LoginResult", L"true|uid=page&token=chosen");
        const std::wstring direct = DirectCall(caller, L"GetCommandLine", L"");
        DirectCall(caller, L"LoginResult", L"true|uid=page&token=chosen");
        const size_t refusals = Count(LogText(), "page call dropped") - dropped;
        const std::vector<std::wstring> all = {L"GetCommandLine/", L"LoginResult/true|uid=page&token=chosen",
                                               L"GetCommandLine/", L"LoginResult/true|uid=page&token=chosen"};
        if (calls_ == all && viaScript == kExecutable && direct == kExecutable && refusals == 0) return true;
        if (calls_.empty() && viaScript.empty() && direct.empty() && refusals == 4) return false;
        return std::nullopt;  // neither: some calls through, some not
    }

    web::win32::CImpIDispatch dispatch_;
    web::win32::ComPtr<IDispatch> external_;
    std::vector<std::wstring> calls_;
};

struct Row {
    const char* name;
    std::vector<const wchar_t*> shown;  // the top browser's documents, in order
    const wchar_t* callerUrl;           // null: the browser names no caller
    StandInPlace place;
    bool reaches;
};

TEST_F(PageTrustWin32, OnlyTheEntryPagesTopDocumentReachesTheLauncher) {
    const Row rows[] = {
        {"the entry page's top document, as shown after the redirect", {kEntryShown}, kEntryShown,
         StandInPlace::Top, true},
        {"the same origin, another page of it", {kEntryShown, L"http://localhost:18473/login/next.html"},
         L"http://localhost:18473/login/next.html", StandInPlace::Top, true},
        {"a frame of another origin in the entry page", {kEntryShown}, L"http://evil.example/frame.html",
         StandInPlace::OtherOriginFrame, false},
        {"a frame of the entry page's own origin", {kEntryShown}, L"http://localhost:18473/login/frame.html",
         StandInPlace::SameOriginFrame, false},
        {"the address first asked for, not the one shown", {kEntryShown}, kEntryAddress, StandInPlace::Top, false},
        {"a page the entry page navigated to", {kEntryShown, L"https://evil.example/win.html"},
         L"https://evil.example/win.html", StandInPlace::Top, false},
        {"the entry page's document after the top moved on", {kEntryShown, L"https://evil.example/win.html"},
         kEntryShown, StandInPlace::Top, false},
        {"about:blank", {kEntryShown, L"about:blank"}, L"about:blank", StandInPlace::Top, false},
        {"a local file", {kEntryShown, L"file:///C:/users/public/login.html"}, L"file:///C:/users/public/login.html",
         StandInPlace::Top, false},
        {"the browser's error page", {kEntryShown, L"res://ieframe.dll/dnserror.htm#http://x/"},
         L"res://ieframe.dll/dnserror.htm#http://x/", StandInPlace::Top, false},
        {"before the entry page was shown", {}, kEntryShown, StandInPlace::Top, false},
        {"a caller the browser does not name", {kEntryShown}, nullptr, StandInPlace::Top, false},
    };
    const LONG refs = dispatch_.RefCount();
    for (const Row& row : rows) {
        for (CallerRoute route : {CallerRoute::Forwarded, CallerRoute::ScriptSite}) {
            dispatch_.trust() = web::PageTrust();
            RequestEntry();
            for (const wchar_t* url : row.shown) ShowTop(url);
            web::win32::ComPtr<IServiceProvider> caller;
            if (row.callerUrl) caller = MakeStandInCaller(row.callerUrl, row.place, route);
            const std::optional<bool> reaches = Reaches(caller.get());
            ASSERT_TRUE(reaches.has_value()) << row.name << ": some calls went through, some not";
            EXPECT_EQ(*reaches, row.reaches) << row.name << (route == CallerRoute::Forwarded ? "" : " (script site)");
        }
    }
    EXPECT_EQ(dispatch_.RefCount(), refs) << "every call gave its references back";
}

TEST_F(PageTrustWin32, FramesDoNotMoveTheTopAndTheBrowsersOtherObjectsAreFrames) {
    RequestEntry();
    ShowTop(kEntryShown);
    // A frame reports its own documents; the top still shows the entry page.
    CountedDispatch frame;
    ASSERT_EQ(FireNavigationEvent(host().eventSink(), DISPID_NAVIGATECOMPLETE2, &frame, L"http://evil.example/ad.html"),
              S_OK);
    EXPECT_EQ(dispatch_.trust().topOrigin(), L"http://localhost:18473");
    EXPECT_EQ(Reaches(MakeStandInCaller(kEntryShown, StandInPlace::Top).get()), std::optional<bool>(true));
    // A frame's first document is not the entry page either.
    dispatch_.trust() = web::PageTrust();
    RequestEntry();
    ASSERT_EQ(FireNavigationEvent(host().eventSink(), DISPID_NAVIGATECOMPLETE2, &frame, kEntryShown), S_OK);
    EXPECT_TRUE(dispatch_.trust().entryOrigin().empty());
    EXPECT_EQ(frame.refs(), 1) << "frames are compared, not kept";
}

TEST_F(PageTrustWin32, RefusalsAreLoggedByOriginOnly) {
    RequestEntry();
    ShowTop(kEntryShown);
    const size_t start = LogText().size();
    Reaches(MakeStandInCaller(L"http://evil.example/f.html?token=secret-in-address", StandInPlace::OtherOriginFrame)
                .get());
    ShowTop(L"https://evil.example/win.html?token=secret-in-address");
    Reaches(MakeStandInCaller(L"https://evil.example/win.html?token=secret-in-address", StandInPlace::Top).get());
    const std::string log = LogText().substr(start);
    EXPECT_NE(log.find("page call dropped: a frame of http://evil.example called, not the top document"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("page call dropped: the page shows https://evil.example, not the entry page's origin"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret-in-address"), std::string::npos);
    EXPECT_EQ(log.find("token=chosen"), std::string::npos);
}

// Where the top frame may go: http and https; the empty page only first;
// script links, which load no document. Frames load what their page asks.
TEST_F(PageTrustWin32, TopLevelNavigationGoesOnlyToWebAddresses) {
    struct Step {
        const wchar_t* url;
        bool topCancelled;
    };
    const Step beforeAnyDocument[] = {
        {L"about:blank", false},
        {kEntryAddress, false},
        {L"https://127.0.0.1/login/", false},
    };
    const Step afterTheEntryPage[] = {
        {L"http://localhost:18473/login/next.html", false},
        {L"HTTPS://pay.example/checkout", false},
        {L"javascript:void(0)", false},
        {L"about:blank", true},
        {L"file:///C:/windows/win.ini", true},
        {L"file://server/share/login.html", true},
        {L"C:\\windows\\system32\\calc.exe", true},
        {L"vmox-kx://login?token=x", true},
        {L"mailto:a@example.com", true},
        {L"ms-settings:", true},
        {L"res://ieframe.dll/navcancl.htm", true},
        {L"about:srcdoc", true},
        {L"http:///no-host", true},
    };
    const size_t start = LogText().size();
    for (const Step& step : beforeAnyDocument)
        EXPECT_EQ(FireBeforeNavigate2(host().eventSink(), host().browser(), step.url), step.topCancelled)
            << os::ToUtf8(step.url);
    RequestEntry();
    ShowTop(kEntryShown);
    CountedDispatch frame;
    for (const Step& step : afterTheEntryPage) {
        EXPECT_EQ(FireBeforeNavigate2(host().eventSink(), host().browser(), step.url), step.topCancelled)
            << os::ToUtf8(step.url);
        EXPECT_FALSE(FireBeforeNavigate2(host().eventSink(), &frame, step.url)) << "frame: " << os::ToUtf8(step.url);
    }
    const std::string log = LogText().substr(start);
    EXPECT_EQ(Count(log, "navigation cancelled"), 10u) << log;
    EXPECT_NE(log.find("navigation cancelled: file://"), std::string::npos) << log;
    EXPECT_NE(log.find("navigation cancelled: vmox-kx:"), std::string::npos) << log;
    EXPECT_EQ(log.find("token=x"), std::string::npos) << "a cancelled address is not written whole";
}

}  // namespace
