// The manifests embedded in the launcher and in vmox-install, read back from
// the built executables as Windows reads them (resource type RT_MANIFEST,
// id 1: the one a process is created with).
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

const char* const kWindows7To11[] = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
};

BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
    reinterpret_cast<std::vector<ULONG_PTR>*>(list)->push_back(
        IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0);
    return TRUE;
}

// The program's manifests by id, and the text of the one with id 1.
struct Manifests {
    std::vector<ULONG_PTR> ids;
    std::string text;
};

Manifests ReadManifests(const fs::path& program) {
    Manifests out;
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return out;
    EnumResourceNamesW(module, RT_MANIFEST, &CollectName, reinterpret_cast<LONG_PTR>(&out.ids));
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
        HGLOBAL loaded = LoadResource(module, found);
        const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        if (bytes) out.text.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return out;
}

// The text with every run of white space made one space.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!space) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    return out;
}

fs::path ToolProgram() {
    return fs::path(testenv::Env("VMOX_TEST_BINARY_DIR")) / "tools" / "vmox-install" / "vmox-install.exe";
}

}  // namespace

TEST(ManifestsTest, EachProgramCarriesItsOwn) {
    const struct {
        const char* name;
        fs::path program;
        const char* level;
        bool commonControls6;
    } rows[] = {
        {"the launcher", fs::u8path(testenv::Env("VMOX_LAUNCHER")), "requireAdministrator", true},
        // Installer detection would elevate a program of this name that says nothing.
        {"vmox-install", ToolProgram(), "asInvoker", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fs::exists(row.program)) << row.program;
        const Manifests manifests = ReadManifests(row.program);
        EXPECT_EQ(manifests.ids, std::vector<ULONG_PTR>{1}) << "one manifest, the process's own";
        const std::string text = Squeezed(manifests.text);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.find("<requestedExecutionLevel level=\"" + std::string(row.level) + "\" uiAccess=\"false\"/>"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("requestedExecutionLevel"), text.rfind("requestedExecutionLevel"));
        EXPECT_NE(text.find("<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"> <application>"),
                  std::string::npos);
        for (const char* os : kWindows7To11) {
            EXPECT_NE(text.find("<supportedOS Id=\"" + std::string(os) + "\"/>"), std::string::npos) << os;
        }
        EXPECT_NE(text.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                            "</longPathAware>"),
                  std::string::npos);
        const bool controls6 =
            text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") != std::string::npos;
        EXPECT_EQ(controls6, row.commonControls6);
    }
}
