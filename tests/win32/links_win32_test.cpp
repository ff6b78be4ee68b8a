// Links and the install folder's access on Windows. std::filesystem on mingw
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
#include "os/file.h"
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

bool MakeFolderLink(const fs::path& link, const fs::path& target) {
    const std::string unixLink = UnixName(link.parent_path()) + "/" + link.filename().string();
    const std::string unixTarget = UnixName(target);
    if (unixTarget.empty()) {
        return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    }
    std::wstring command = L"Z:\\bin\\ln -s \"" + fs::path(unixTarget).wstring() + L"\" \"" +
                           fs::path(unixLink).wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "ln could not start: " << GetLastError() << " for " << fs::path(command).string();
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Wine does not wait on a Unix program's handle: watch for its result.
    for (int i = 0; i < 100 && !os::IsLink(link); ++i) Sleep(50);
    if (!os::IsLink(link)) ADD_FAILURE() << "no link after " << fs::path(command).string();
    return os::IsLink(link);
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
