// The browser control's compatibility mode. Windows' browser control renders
// pages in an old document mode unless the host program is listed under the
// FEATURE_BROWSER_EMULATION feature-control key; at every start the launcher
// lists itself and "WebBrowserTool" with the document mode of the newest
// browser installed, for the whole machine and for the current user.
//
// Linux's engine has no compatibility modes: only the Windows entry calls
// FixWebBrowserEmulation. The code is written over os::registry, so it
// builds (and could run against the file store) everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace web {

// The major version in a browser version text: the text before its first
// "." (when that dot is not the first character), read as a decimal number
// with leading blanks skipped, up to the first character that is not a
// digit. No digits give 0.
int MajorBrowserVersion(const std::wstring& versionText);

// The FEATURE_BROWSER_EMULATION value for a major version: V * 1000 | 1 from
// 10 on, V * 1111 for 8 and 9, and 7000 below (also for 0, nothing found).
uint32_t BrowserEmulationValue(int majorVersion);

}  // namespace web

class CWebBrowserHelper {
public:
    // The registry value names the browser's version is read from, in order.
    static constexpr const wchar_t* kVersionValueNames[] = {L"svcVersion", L"svcUpdateVersion", L"Version",
                                                            L"W2kVersion"};
    static constexpr const char* kToolName = "WebBrowserTool";

    // The highest major version among the browser's version values under the
    // local machine, 0 when none gives one. Every failed open or read is
    // logged.
    static int GetBrowserVersion();

    // Writes value for name + ".exe", under the local machine and then under
    // the current user. name is in the ANSI code page.
    static void FixBrowserVersion(const std::string& name, uint32_t value);

    // Writes one REG_DWORD under FEATURE_BROWSER_EMULATION, creating the key
    // if needed. The root is the local machine exactly when rootName is
    // "HKEY_LOCAL_MACHINE", else the current user. A failure is logged and
    // ends this write only.
    static void FixBrowserVersion_Internal(const std::string& valueName, uint32_t value, const std::string& rootName);

    // "SOFTWARE\[Wow6432Node\]Microsoft\Internet Explorer": the browser's own
    // key, in the 32-bit view's spelling on 64-bit Windows.
    static std::wstring BrowserKeyPath(bool is64BitWindows);
    // "Software\[Wow6432Node\]Microsoft\Internet Explorer\Main\FeatureControl\FEATURE_BROWSER_EMULATION".
    static std::wstring EmulationKeyPath(bool is64BitWindows);
    // The same for the machine the launcher runs on.
    static std::wstring BrowserKeyPath();
    static std::wstring EmulationKeyPath();
};

// The launcher's application name in the ANSI code page, the form the
// emulation value names are made from (characters outside the code page do
// not survive, as in every other ANSI name the launcher writes).
std::string GetExeName();

// Lists the launcher (by its application name) and "WebBrowserTool" for the
// newest installed browser's document mode, reading the version afresh for
// each. Runs on the UI thread at start-up, before any browser control exists.
void FixWebBrowserEmulation();
