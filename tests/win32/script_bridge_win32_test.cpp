// The page's external object driven by the system's real JScript engine, the
// way the login page calls it: window.external.JavascriptToCsharp(...). The
// calls land in a real CMainDialog whose view only records. The page is the
// entry page, shown in the top frame, and calls as its top-level document
// (the caller as the browser names it: web/win32/page_stand_in.h); which
// documents are refused is page_trust_win32_test.cpp's subject.
#include <gtest/gtest.h>
#include <windows.h>
#include <dispex.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/logger.h"
#include "os/path_text.h"
#include "os/paths.h"
#include "os/text.h"
#include "support/test_env.h"
#include "ui/main_dialog.h"
#include "web/win32/imp_idispatch.h"
#include "web/win32/page_stand_in.h"
#include "web/win32/script_host.h"

namespace {

namespace fs = std::filesystem;
using web::win32::CImpIDispatch;

constexpr wchar_t kEntryPage[] = L"http://127.0.0.1/login/index.html?_t=1700000000";

// The entry page as the browser reports it: asked for, then shown.
void ShowEntryPage(CImpIDispatch& dispatch) {
    dispatch.trust().EntryRequested();
    dispatch.trust().TopFrameCommitted(kEntryPage);
}

// The entry page's top-level document, as the caller of every call.
IServiceProvider* EntryCaller() {
    static const auto caller = web::win32::MakeStandInCaller(kEntryPage, web::win32::StandInPlace::Top);
    return caller.get();
}

// The scripts of the entry page's top-level document.
bool RunAsPage(const std::wstring& source, IDispatch* external, std::wstring* error) {
    return web::win32::RunJScript(source, external, error, EntryCaller());
}
bool EvalAsPage(const std::wstring& expression, IDispatch* external, std::wstring* value, std::wstring* error) {
    return web::win32::EvalJScript(expression, external, value, error, EntryCaller());
}


class RecordingView : public ui::IMainView {
public:
    void Present(const ui::Frame&) override {}
    void LoadPage(const std::wstring& url) override { pages.push_back(url); }
    void HidePage() override { ++pageHidden; }
    void ShowPage() override { ++pageShown; }
    void HideWindow() override { ++windowHidden; }
    void MinimizeWindow() override {}
    void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
    void EndDialog(ui::DialogResult result) override { ended.push_back(result); }
    void MaximizeFirstWindowOf(uint32_t) override { ++maximized; }

    std::vector<std::wstring> pages, messages;
    std::vector<ui::DialogResult> ended;
    int pageHidden = 0, pageShown = 0, windowHidden = 0, maximized = 0;
};

// The launcher's pieces as the application wires them: the external object
// first, the main window later, then the object's target.
struct Harness {
    CImpIDispatch dispatch;
    RecordingView view;
    std::vector<int> events;
    std::vector<std::wstring> reports;
    int breakPoints = 0;
    std::unique_ptr<ui::CMainDialog> dialog;

    explicit Harness(const fs::path& client = L"C:\\nonexistent-client") {
        ui::MainDialogServices services;
        services.entryUrl = [] { return std::wstring(L"http://127.0.0.1/login/index.html"); };
        services.customParameters = [] { return std::wstring(L"channel=sondrelt&ditch=kx"); };
        services.isFirstInstallation = [] { return false; };
        services.saveBreakPoint = [this] { ++breakPoints; };
        services.notifyPlatform = [](uint64_t) {};
        services.reportEvent = [this](int e) { events.push_back(e); };
        services.reportMessage = [this](const std::wstring& m) { reports.push_back(m); };
        services.executablePath = [] { return PathText::ToText(os::ExecutablePath()); };
        services.unixSeconds = [] { return int64_t{1700000000}; };
        services.clientPath = client;
        services.gameExtension = L".exe";
        services.gameExtensionSet = true;
        dialog = std::make_unique<ui::CMainDialog>(&view, services);
        ShowEntryPage(dispatch);
        dispatch.SetTarget([this](const std::wstring& method, const std::wstring& parameters) {
            return dialog->JavascriptToCPLUSPLUS(method, parameters);
        });
    }

    // The value of a script expression; fails the test on a script error.
    std::wstring Eval(const std::wstring& expression) {
        std::wstring value, error;
        EXPECT_TRUE(EvalAsPage(expression, &dispatch, &value, &error)) << os::ToUtf8(expression) << ": "
                                                                         << os::ToUtf8(error);
        return value;
    }
    void Run(const std::wstring& source) {
        std::wstring error;
        EXPECT_TRUE(RunAsPage(source, &dispatch, &error)) << os::ToUtf8(source) << ": " << os::ToUtf8(error);
    }
};

std::string LogText() { return testenv::ReadFile(Logger::Instance().Path()); }

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(ScriptBridgeWin32, GetCommandLineAnswersTheExecutablePath) {
    Harness h;
    const std::wstring path = PathText::ToText(os::ExecutablePath());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(h.Eval(L"external.JavascriptToCsharp('GetCommandLine', '')"), path);
    EXPECT_EQ(h.Eval(L"typeof external.JavascriptToCsharp('GetCommandLine', '')"), L"string");
    // Method names are compared exactly.
    EXPECT_EQ(h.Eval(L"external.JavascriptToCsharp('getcommandline', '')"), L"");
    EXPECT_EQ(h.Eval(L"external.JavascriptToCsharp('Unknown', 'x')"), L"");
    EXPECT_NE(LogText().find("method:GetCommandLine,parameters:"), std::string::npos);
    EXPECT_NE(LogText().find("method:Unknown,parameters:x"), std::string::npos);
    // Every reference the engine took was given back.
    EXPECT_EQ(h.dispatch.RefCount(), 0);
}

TEST(ScriptBridgeWin32, LoginResultReachesTheWindowAndKeepsItsSecret) {
    Harness h;
    h.Run(L"var answer = external.JavascriptToCsharp('LoginResult', 'true|uid=demo&token=s3cr3t');"
          L"if (answer !== '') throw new Error('answer: ' + answer);");
    EXPECT_TRUE(h.dialog->LoginPending());
    EXPECT_EQ(h.view.pageHidden, 1);
    EXPECT_TRUE(h.events.empty());  // not ready yet: nothing starts
    const std::string log = LogText();
    EXPECT_NE(log.find("method:LoginResult,parameters:true|***"), std::string::npos);
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
}

TEST(ScriptBridgeWin32, RejectedLoginShowsTheMessage) {
    Harness h;
    h.Run(L"external.JavascriptToCsharp('LoginResult', 'false|')");
    EXPECT_FALSE(h.dialog->LoginPending());
    EXPECT_EQ(h.view.messages, std::vector<std::wstring>{L"登录验证未通过"});
}

TEST(ScriptBridgeWin32, OtherNamesAreMissingMethods) {
    Harness h;
    EXPECT_EQ(h.Eval(L"typeof external.Nope"), L"undefined");
    EXPECT_EQ(h.Eval(L"typeof external.javascripttocsharp"), L"undefined");
    std::wstring error;
    EXPECT_FALSE(RunAsPage(L"external.Nope('GetCommandLine', '')", &h.dispatch, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(h.dispatch.RefCount(), 0);
}

TEST(ScriptBridgeWin32, FewerThanTwoArgumentsDoNothing) {
    Harness h;
    const size_t before = Count(LogText(), "method:");
    EXPECT_EQ(h.Eval(L"typeof external.JavascriptToCsharp('LoginResult')"), L"undefined");
    EXPECT_EQ(h.Eval(L"typeof external.JavascriptToCsharp()"), L"undefined");
    EXPECT_EQ(h.Eval(L"typeof external.JavascriptToCsharp('GetCommandLine')"), L"undefined");
    EXPECT_FALSE(h.dialog->LoginPending());
    EXPECT_EQ(Count(LogText(), "method:"), before);
}

struct ArgumentCase {
    const wchar_t* arguments;  // script text between the call's parentheses
    const wchar_t* method;
    const wchar_t* parameters;
};

TEST(ScriptBridgeWin32, ArgumentsAreReadAsScriptText) {
    const ArgumentCase cases[] = {
        {L"'LoginResult', 'true|a'", L"LoginResult", L"true|a"},
        {L"'ignored', 'also ignored', 'GetCommandLine', 'x'", L"GetCommandLine", L"x"},
        {L"'m', 12", L"m", L"12"},
        {L"-7, 1.5", L"-7", L"1.5"},
        {L"true, false", L"true", L"false"},
        {L"null, undefined", L"null", L"undefined"},
        {L"'m', ''", L"m", L""},
        {L"'m', '\\u767b\\u5f55 \"q\"'", L"m", L"登录 \"q\""},
    };
    for (const ArgumentCase& c : cases) {
        CImpIDispatch dispatch;
        ShowEntryPage(dispatch);
        std::vector<std::wstring> seen;
        dispatch.SetTarget([&seen](const std::wstring& m, const std::wstring& p) {
            seen.push_back(m + L"/" + p);
            return std::wstring(L"answer");
        });
        std::wstring value, error;
        const std::wstring call = std::wstring(L"external.JavascriptToCsharp(") + c.arguments + L")";
        ASSERT_TRUE(EvalAsPage(call, &dispatch, &value, &error)) << os::ToUtf8(call) << ": " << os::ToUtf8(error);
        EXPECT_EQ(value, L"answer") << os::ToUtf8(call);
        EXPECT_EQ(seen, std::vector<std::wstring>{std::wstring(c.method) + L"/" + c.parameters}) << os::ToUtf8(call);
    }
}

TEST(ScriptBridgeWin32, ObjectsAreReadThroughTheirTextOrRefused) {
    CImpIDispatch dispatch;
    ShowEntryPage(dispatch);
    std::vector<std::wstring> seen;
    dispatch.SetTarget([&seen](const std::wstring& m, const std::wstring& p) {
        seen.push_back(m + L"/" + p);
        return std::wstring();
    });
    // An object with a text form is read as script's String() reads it.
    std::wstring value, error;
    ASSERT_TRUE(EvalAsPage(L"external.JavascriptToCsharp({toString: function () { return 'M'; }}, [1, 2])", &dispatch,
                            &value, &error))
        << os::ToUtf8(error);
    EXPECT_EQ(seen, std::vector<std::wstring>{L"M/1,2"});
    // One whose toString throws has no text: the call is refused before it
    // reaches the launcher, and script sees the failure.
    EXPECT_FALSE(RunAsPage(L"external.JavascriptToCsharp('LoginResult', {toString: function () { throw 1; }})",
                            &dispatch, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_NE(LogText().find("JavascriptToCsharp: an argument has no text form"), std::string::npos);
}

TEST(ScriptBridgeWin32, WithoutATargetCallsReturnEmptyText) {
    CImpIDispatch dispatch;
    ShowEntryPage(dispatch);
    std::wstring value, error;
    ASSERT_TRUE(EvalAsPage(L"typeof external.JavascriptToCsharp('GetCommandLine', '') + '/' + "
                            L"external.JavascriptToCsharp('GetCommandLine', '')",
                            &dispatch, &value, &error))
        << os::ToUtf8(error);
    EXPECT_EQ(value, L"string/");
}

TEST(ScriptBridgeWin32, InterfaceAndCountRules) {
    CImpIDispatch dispatch;
    ShowEntryPage(dispatch);
    void* out = &dispatch;  // must be cleared on refusal
    EXPECT_EQ(dispatch.QueryInterface(IID_IUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(dispatch.RefCount(), 0);

    // IDispatchEx: the engines' calls through it name their caller.
    ASSERT_EQ(dispatch.QueryInterface(IID_IDispatchEx, &out), S_OK);
    EXPECT_EQ(out, static_cast<IDispatchEx*>(&dispatch));
    EXPECT_EQ(dispatch.Release(), 0u);

    ASSERT_EQ(dispatch.QueryInterface(IID_IDispatch, &out), S_OK);
    EXPECT_EQ(out, static_cast<IDispatch*>(&dispatch));
    EXPECT_EQ(dispatch.RefCount(), 1);
    EXPECT_EQ(dispatch.AddRef(), 2u);
    EXPECT_EQ(dispatch.Release(), 1u);
    EXPECT_EQ(dispatch.Release(), 0u);
    // Release never frees: the object answers after its count reached zero.
    UINT count = 7;
    EXPECT_EQ(dispatch.GetTypeInfoCount(&count), E_NOTIMPL);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(dispatch.GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(dispatch.RefCount(), 0);
}

TEST(ScriptBridgeWin32, NamesAndDispatchIds) {
    CImpIDispatch dispatch;
    ShowEntryPage(dispatch);
    struct Case {
        std::vector<const wchar_t*> names;
        HRESULT hr;
        DISPID id;
    };
    const Case cases[] = {
        {{L"JavascriptToCsharp"}, S_OK, 1},
        {{L"JavascriptToCsharp", L"method", L"parameters"}, S_OK, 1},
        {{L"javascripttocsharp"}, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {{L"Other", L"JavascriptToCsharp"}, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {{L""}, DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
    };
    for (const Case& c : cases) {
        std::vector<LPOLESTR> names;
        for (const wchar_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
        std::vector<DISPID> ids(names.size(), 12345);
        EXPECT_EQ(dispatch.GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data()), c.hr);
        for (DISPID id : ids) EXPECT_EQ(id, c.id);
    }
}

// The calls as the engines make them: InvokeEx with the caller's services.
TEST(ScriptBridgeWin32, DirectInvokeRules) {
    CImpIDispatch dispatch;
    ShowEntryPage(dispatch);
    auto invoke = [&dispatch](DISPID id, DISPPARAMS* params, VARIANT* result) {
        return dispatch.InvokeEx(id, 0, DISPATCH_METHOD, params, result, nullptr, EntryCaller());
    };
    int calls = 0;
    dispatch.SetTarget([&calls](const std::wstring& m, const std::wstring& p) {
        ++calls;
        return m + L"=" + p;
    });
    // Arguments arrive last first.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    V_VT(&args[0]) = VT_BSTR;
    V_BSTR(&args[0]) = SysAllocString(L"params");
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = SysAllocString(L"Method");
    DISPPARAMS params = {args, nullptr, 2, 0};

    VARIANT result;
    VariantInit(&result);
    V_VT(&result) = VT_I4;
    V_I4(&result) = 42;
    // A wrong id or fewer than two arguments: S_OK, the result untouched.
    EXPECT_EQ(invoke(2, &params, &result), S_OK);
    DISPPARAMS one = {args, nullptr, 1, 0};
    EXPECT_EQ(invoke(1, &one, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_I4);
    EXPECT_EQ(calls, 0);

    EXPECT_EQ(invoke(1, &params, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    EXPECT_EQ(std::wstring(V_BSTR(&result)), L"Method=params");
    VariantClear(&result);
    // The name by IDispatchEx too.
    DISPID id = 0;
    BSTR name = SysAllocString(L"JavascriptToCsharp");
    EXPECT_EQ(dispatch.GetDispID(name, fdexNameCaseSensitive, &id), S_OK);
    EXPECT_EQ(id, 1);
    SysFreeString(name);
    // A plain Invoke names no caller: refused, with an empty answer.
    EXPECT_EQ(dispatch.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    EXPECT_EQ(SysStringLen(V_BSTR(&result)), 0u);
    VariantClear(&result);
    EXPECT_EQ(calls, 1);
    // Without a place for the result the call still happens.
    EXPECT_EQ(invoke(1, &params, nullptr), S_OK);
    EXPECT_EQ(calls, 2);

    // A value with no text form (an interface pointer without IDispatch) is refused.
    VARIANT unknown[2];
    VariantInit(&unknown[0]);
    V_VT(&unknown[0]) = VT_UNKNOWN;
    V_UNKNOWN(&unknown[0]) = nullptr;
    unknown[1] = args[1];
    DISPPARAMS refused = {unknown, nullptr, 2, 0};
    EXPECT_EQ(invoke(1, &refused, &result),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(V_VT(&result), VT_EMPTY);
    EXPECT_EQ(calls, 2);

    // A target that throws does not take the caller down.
    dispatch.SetTarget([](const std::wstring&, const std::wstring&) -> std::wstring { throw std::runtime_error("x"); });
    EXPECT_EQ(invoke(1, &params, &result), E_FAIL);
    VariantClear(&args[0]);
    VariantClear(&args[1]);
}

// Copies the sample game to <root>\client\vmox\vmox.exe, as the archive lays
// it out.
fs::path InstallSampleGame(const fs::path& root) {
    const fs::path client = root / L"client";
    const fs::path exe = client / L"vmox" / L"vmox.exe";
    fs::create_directories(exe.parent_path());
    fs::copy_file(testenv::Env("VMOX_SAMPLE_GAME"), exe);
    return client;
}

TEST(ScriptBridgeWin32, SuccessfulLoginStartsTheGameOnce) {
    ASSERT_FALSE(testenv::Env("VMOX_SAMPLE_GAME").empty());
    testenv::TempDir tmp;
    Harness h(InstallSampleGame(tmp.path()));
    h.dialog->ToReadyState();
    h.Run(L"external.JavascriptToCsharp('LoginResult', 'true|uid=demo&token=x');"
          L"external.JavascriptToCsharp('LoginResult', 'true|uid=other&token=y');");
    h.dialog->WaitForGameThread();  // the game runs on a thread of its own
    EXPECT_EQ(h.events, std::vector<int>{9});
    EXPECT_EQ(h.reports, (std::vector<std::wstring>{L"game start", L"game start success"}));
    EXPECT_EQ(h.view.windowHidden, 1);
    EXPECT_EQ(h.view.ended, std::vector<ui::DialogResult>{ui::DialogResult::Cancel});
    EXPECT_EQ(h.breakPoints, 1);
    EXPECT_EQ(testenv::ReadFile(tmp.path() / L"client" / L"vmox" / L"received.txt"),
              "parameters=uid=demo&token=x\nplat_extra=channel=sondrelt&ditch=kx\n");
    EXPECT_EQ(h.dispatch.RefCount(), 0);
}

}  // namespace
