// Links, the install folder's access and the launcher's copy on Windows. std::filesystem on mingw
// does not see links, so these run the launcher's own tests of the reparse
// attribute against real links. Under Wine a Unix symbolic link inside the
// prefix is what Windows sees as a reparse point; it is made with the host's
// ln, which Wine starts as it starts any program.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <string>

#include "app/delete_dir.h"
#include "app/install_location.h"
#include "os/file.h"
#include "os/process.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// The Unix name of a path under Wine; empty on Windows itself.
std::string UnixName(const fs::path& path) {
    using Fn = char*(CDECL*)(LPCWSTR);
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return {};
    char* name = fn(path.c_str());
    if (!name) return {};
    std::string out(name);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Runs a host program under Wine (Z:\bin\<tool> with Unix arguments) and,
// since Wine does not wait on a Unix program's handle, watches for done().
bool RunHostTool(const std::wstring& tool, const std::wstring& arguments, bool (*done)(const fs::path&),
                 const fs::path& subject) {
    std::wstring command = L"Z:\\bin\\" + tool + L" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const std::wstring program = L"Z:\\bin\\" + tool;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "could not start: " << GetLastError() << " for " << fs::path(command).string();
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    for (int i = 0; i < 100 && !done(subject); ++i) Sleep(50);
    if (!done(subject)) ADD_FAILURE() << "no result after " << fs::path(command).string();
    return done(subject);
}

std::wstring Quoted(const std::string& unixName) { return L"\"" + fs::path(unixName).wstring() + L"\""; }

bool MakeFolderLink(const fs::path& link, const fs::path& target) {
    const std::string unixTarget = UnixName(target);
    if (unixTarget.empty()) {
        return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    }
    const std::string unixLink = UnixName(link.parent_path()) + "/" + link.filename().string();
    return RunHostTool(L"ln", L"-s " + Quoted(unixTarget) + L" " + Quoted(unixLink),
                       [](const fs::path& made) { return os::IsLink(made); }, link);
}

// Removes a link that a test made, never what it points to (a test folder
// that still holds a link would be emptied through it when it is cleaned up).
void RemoveFolderLink(const fs::path& link) {
    if (!os::IsLink(link)) return;
    const std::string unixFolder = UnixName(link.parent_path());
    if (unixFolder.empty()) {
        os::RemoveLink(link);
        return;
    }
    RunHostTool(L"rm", Quoted(unixFolder + "/" + link.filename().string()),
                [](const fs::path& gone) { return !os::IsLink(gone); }, link);
}

TEST(LinksWin32, RemovalWalkRemovesLinksWithoutEnteringThem) {
    testenv::TempDir dir;
    const fs::path outside = dir.path() / "outside";
    testenv::WriteFile(outside / "precious.txt", "keep");
    const fs::path client = dir.path() / "client";
    testenv::WriteFile(client / "Data" / "level0", "x");
    ASSERT_TRUE(MakeFolderLink(client / "Data" / "linked", outside)) << "no link could be made";
    ASSERT_TRUE(os::IsLink(client / "Data" / "linked"));
    EXPECT_FALSE(os::IsLink(client / "Data"));

    // Windows removes the link itself. Wine cannot remove a Unix link to a
    // folder through its Windows calls: there it survives as a link, and the
    // walk reports the folder as not removed. Either way the link is never
    // entered and never turned into a folder.
    const bool removed = Util::DeleteNotNullDir(client);
    const fs::path link = client / "Data" / "linked";
    EXPECT_TRUE(!fs::exists(link) || os::IsLink(link));
    EXPECT_EQ(removed, !fs::exists(client));
    EXPECT_FALSE(fs::exists(client / "Data" / "level0"));
    EXPECT_EQ(testenv::ReadFile(outside / "precious.txt"), "keep");
}

TEST(LinksWin32, AFolderThatIsALinkIsNeverEntered) {
    testenv::TempDir dir;
    const fs::path outside = dir.path() / "outside";
    testenv::WriteFile(outside / "sub" / "precious.txt", "keep");
    const fs::path client = dir.path() / "client";
    ASSERT_TRUE(MakeFolderLink(client, outside)) << "no link could be made";

    // Windows removes the link; Wine cannot, and says so.
    bool linkKept = false;
    const bool removed = Util::DeleteNotNullDir(client, &linkKept);
    EXPECT_EQ(removed, !os::IsLink(client));
    EXPECT_EQ(linkKept, !removed);
    EXPECT_EQ(testenv::ReadFile(outside / "sub" / "precious.txt"), "keep");
    RemoveFolderLink(client);
}

// The launcher's whole uninstall, answered "yes", on the default install
// folder of this prefix when its client folder, or the install folder
// itself, is a link to a folder elsewhere. The link goes (Windows) or stays
// (Wine); what it points to stays whole either way, also after the removal
// that outlives the launcher has had its time.
class UninstallLinksWin32 : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VMOX_ALLOW_CONFIG_OVERRIDE
        GTEST_SKIP() << "the message boxes can be answered only in development builds";
#endif
        std::string launcher = testenv::Env("VMOX_LAUNCHER");
        if (!launcher.empty() && launcher[0] == '/') launcher = "Z:" + launcher;  // a Unix path under Wine
        launcher_ = fs::path(launcher).make_preferred();
        ASSERT_TRUE(fs::exists(launcher_)) << launcher;
        install_ = App::DefaultInstallPath();
        std::error_code ec;
        ASSERT_FALSE(fs::exists(install_, ec) || os::IsLink(install_)) << "left over: " << install_.string();
        testenv::WriteFile(outside_ / "client" / "vmox" / "vmox.exe", "game");
        testenv::WriteFile(outside_ / "client" / "deep" / "er" / "file", "data");
        testenv::WriteFile(outside_ / "vmox-launcher.exe", "launcher copy");
        testenv::SetEnv("VMOX_TEST_ANSWER", "yes");
        testenv::SetEnv("VMOX_TEST_MESSAGES", (dir_.path() / "messages.txt").string());
        testenv::SetEnv("VMOX_CONFIG_URL", "http://127.0.0.1:9/none");
    }
    void TearDown() override {
        for (const char* name : {"VMOX_TEST_ANSWER", "VMOX_TEST_MESSAGES", "VMOX_CONFIG_URL"}) testenv::SetEnv(name, "");
        // What a kept link leaves behind: the link first, never followed.
        RemoveFolderLink(install_ / "client");
        RemoveFolderLink(install_);
        std::error_code ec;
        if (!os::IsLink(install_)) fs::remove_all(install_, ec);
    }
    void Uninstall() {
        auto launcher = os::StartProcess(launcher_, {L"/uninstall"});
        ASSERT_TRUE(launcher);
        EXPECT_EQ(launcher->Wait(), 0);
        // The removal that outlives the launcher waits about three seconds.
        Sleep(8000);
    }
    void ExpectTargetWhole() {
        EXPECT_EQ(testenv::ReadFile(outside_ / "client" / "vmox" / "vmox.exe"), "game");
        EXPECT_EQ(testenv::ReadFile(outside_ / "client" / "deep" / "er" / "file"), "data");
        EXPECT_EQ(testenv::ReadFile(outside_ / "vmox-launcher.exe"), "launcher copy");
    }

    testenv::TempDir dir_;
    const fs::path outside_ = dir_.path() / "elsewhere";
    fs::path launcher_;
    fs::path install_;
};

TEST_F(UninstallLinksWin32, LinkedClientFolderKeepsItsTarget) {
    fs::create_directories(install_);
    ASSERT_TRUE(MakeFolderLink(install_ / "client", outside_ / "client"));
    Uninstall();
    ExpectTargetWhole();
    EXPECT_TRUE(!fs::exists(install_ / "client") || os::IsLink(install_ / "client"));
}

TEST_F(UninstallLinksWin32, LinkedInstallFolderKeepsItsTarget) {
    ASSERT_TRUE(MakeFolderLink(install_, outside_));
    Uninstall();
    ExpectTargetWhole();
    EXPECT_TRUE(!fs::exists(install_) || os::IsLink(install_));
}

// The launcher's copy: a failure carries Windows' own error code, which the
// install logs ("CopyFile ret:%d").
TEST(CopyFileWin32, FailuresCarryWindowsErrorCodes) {
    testenv::TempDir dir;
    const fs::path source = dir.path() / "launcher.exe";
    const fs::path target = dir.path() / "copy.exe";
    testenv::WriteFile(source, std::string(100000, 'L'));
    testenv::WriteFile(target, "an older copy");
    std::error_code ec;
    ASSERT_TRUE(os::CopyFileOver(source, target, ec)) << ec.value();
    EXPECT_EQ(testenv::ReadFile(target), std::string(100000, 'L'));

    // Onto itself (a launcher started from its own copy): refused, unchanged.
    EXPECT_FALSE(os::CopyFileOver(source, source, ec));
    EXPECT_EQ(ec, std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
    EXPECT_EQ(testenv::ReadFile(source), std::string(100000, 'L'));
    EXPECT_FALSE(os::CopyFileOver(dir.path() / "missing.exe", target, ec));
    EXPECT_EQ(ec.value(), ERROR_FILE_NOT_FOUND);
}

// Which rights an access list grants a well-known account ("BU", "WD", "SY").
ACCESS_MASK Granted(PACL dacl, WELL_KNOWN_SID_TYPE type) {
    BYTE sidBytes[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sidBytes;
    if (!CreateWellKnownSid(type, nullptr, sidBytes, &size)) return 0;
    ACCESS_MASK granted = 0;
    ACL_SIZE_INFORMATION info{};
    if (!dacl || !GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return 0;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        if (EqualSid(&allowed->SidStart, sidBytes)) granted |= allowed->Mask;
    }
    return granted;
}

TEST(ProgramFolderWin32, CreatedWithoutWriteForUsers) {
    testenv::TempDir dir;
    const fs::path folder = dir.path() / "vmox-kx";
    long error = 0;
    ASSERT_TRUE(os::CreateProgramFolder(folder, &error)) << error;
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    const std::wstring sddl = text ? text : L"";
    // SYSTEM keeps full control; users and everyone may read and run, never
    // write or add files. (Wine keeps the list as Unix permissions, so it reads
    // back in that form: the rights are what is checked, not the text.)
    EXPECT_EQ(Granted(dacl, WinLocalSystemSid) & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS))
        << fs::path(sddl).string();
    for (WELL_KNOWN_SID_TYPE who : {WinBuiltinUsersSid, WinWorldSid, WinAuthenticatedUserSid}) {
        const ACCESS_MASK rights = Granted(dacl, who);
        EXPECT_EQ(rights & (FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | WRITE_DAC |
                            WRITE_OWNER | DELETE),
                  0u)
            << "account " << who << " in " << fs::path(sddl).string();
    }
    if (text) LocalFree(text);
    LocalFree(sd);

    // A second creation on an existing folder fails and changes nothing.
    EXPECT_FALSE(os::CreateProgramFolder(folder, &error));
    EXPECT_EQ(error, static_cast<long>(ERROR_ALREADY_EXISTS));
}

}  // namespace
