#include "web/browser_emulation.h"

#include <climits>

#include "app/format.h"
#include "app/logger.h"
#include "os/error.h"
#include "os/paths.h"
#include "os/registry.h"
#include "os/text.h"
#include "telemetry/machine_info.h"

namespace web {

int MajorBrowserVersion(const std::wstring& versionText) {
    std::wstring text = versionText;
    // "11.0.9600" -> "11"; a text that starts with its dot is kept whole and
    // reads as 0 below.
    const size_t dot = text.find(L'.');
    if (dot != std::wstring::npos && dot > 0) text.resize(dot);

    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // A run of digits no browser has: held at the largest int rather
        // than wrapped into a small or negative version.
        if (value > INT_MAX) value = INT_MAX;
    }
    return static_cast<int>(value);
}

uint32_t BrowserEmulationValue(int majorVersion) {
    // Computed on the 32-bit value that is written, so an absurd version
    // wraps as the registry value would rather than overflowing an int.
    const uint32_t v = static_cast<uint32_t>(majorVersion);
    if (majorVersion >= 10) return (v * 1000u) | 1u;
    if (majorVersion == 8 || majorVersion == 9) return v * 1111u;
    return 7000u;
}

}  // namespace web

namespace {

constexpr char kLocalMachineName[] = "HKEY_LOCAL_MACHINE";
constexpr char kCurrentUserName[] = "HKEY_CURRENT_USER";

// A 32-bit launcher on 64-bit Windows reads and writes the 32-bit view's keys
// by their Wow6432Node spelling; 32-bit Windows has only the plain ones.
std::wstring ViewPrefix(const wchar_t* software, bool is64BitWindows) {
    return is64BitWindows ? std::wstring(software) + L"\\Wow6432Node" : std::wstring(software);
}

}  // namespace

std::wstring CWebBrowserHelper::BrowserKeyPath(bool is64BitWindows) {
    return ViewPrefix(L"SOFTWARE", is64BitWindows) + L"\\Microsoft\\Internet Explorer";
}

std::wstring CWebBrowserHelper::EmulationKeyPath(bool is64BitWindows) {
    return ViewPrefix(L"Software", is64BitWindows) +
           L"\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
}

std::wstring CWebBrowserHelper::BrowserKeyPath() { return BrowserKeyPath(CMachineInfo::Is64BitWindows()); }

std::wstring CWebBrowserHelper::EmulationKeyPath() { return EmulationKeyPath(CMachineInfo::Is64BitWindows()); }

int CWebBrowserHelper::GetBrowserVersion() {
    const char* fn = "CWebBrowserHelper::GetBrowserVersion";
    const std::wstring keyPath = BrowserKeyPath();
    int highest = 0;
    for (const wchar_t* name : kVersionValueNames) {
        os::registry::Key key;
        long lret = key.Open(os::registry::Root::LocalMachine, keyPath, os::registry::Access::Read);
        if (lret != os::registry::kSuccess) {
            LOG_ERROR_AS(fn, Util::Format(L"QueryRegistryKey lret:%d error:%d", lret, os::LastErrorCode()));
        }
        // Read even after a failed open: the read then fails too and is
        // logged as well, so a missing key shows as two lines per value.
        std::wstring text;
        lret = key.QueryString(name, text, 2048);
        if (lret != os::registry::kSuccess) {
            LOG_ERROR_AS(fn, Util::Format(L"QueryRegistryKey lret:%d error:%d", lret, os::LastErrorCode()));
            text.clear();
        }
        key.Close();
        if (text.empty()) continue;
        const int version = web::MajorBrowserVersion(text);
        if (version > highest) highest = version;
    }
    return highest;
}

void CWebBrowserHelper::FixBrowserVersion(const std::string& name, uint32_t value) {
    const std::string valueName = name + ".exe";
    FixBrowserVersion_Internal(valueName, value, kLocalMachineName);
    FixBrowserVersion_Internal(valueName, value, kCurrentUserName);
}

void CWebBrowserHelper::FixBrowserVersion_Internal(const std::string& valueName, uint32_t value,
                                                   const std::string& rootName) {
    const char* fn = "CWebBrowserHelper::FixBrowserVersion_Internal";
    const os::registry::Root root =
        rootName == kLocalMachineName ? os::registry::Root::LocalMachine : os::registry::Root::CurrentUser;
    os::registry::Key key;
    long lret = key.Create(root, EmulationKeyPath());
    if (lret != os::registry::kSuccess) {
        LOG_ERROR_AS(fn, Util::Format(L"SetRegistries lret:%d error:%d", lret, os::LastErrorCode()));
        return;
    }
    lret = key.SetDword(os::FromAnsi(valueName), value);
    if (lret != os::registry::kSuccess) {
        LOG_ERROR_AS(fn, Util::Format(L"SetRegistries lret:%d error:%d", lret, os::LastErrorCode()));
    }
}

std::string GetExeName() { return os::ToAnsi(os::ApplicationName()); }

void FixWebBrowserEmulation() {
    const std::string exeName = GetExeName();
    // The version is read afresh for each program; nothing is cached between
    // the two writes.
    int version = CWebBrowserHelper::GetBrowserVersion();
    CWebBrowserHelper::FixBrowserVersion(exeName, web::BrowserEmulationValue(version));
    version = CWebBrowserHelper::GetBrowserVersion();
    CWebBrowserHelper::FixBrowserVersion(CWebBrowserHelper::kToolName, web::BrowserEmulationValue(version));
}
