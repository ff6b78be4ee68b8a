#include "os/file.h"

#include <string>

namespace os {

FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wmode.c_str());
}

bool CopyFileOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    ec.clear();
    bool copied = std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (!copied && ec == std::errc::file_exists) {
        // The Windows runtime tells files apart by drive and inode number,
        // which Windows leaves at 0, and so refuses to replace any existing
        // file on the same drive. A target that really is another file is
        // removed and copied afresh.
        std::error_code check;
        if (!std::filesystem::equivalent(from, to, check) && !check) {
            if (std::filesystem::remove(to, ec)) copied = std::filesystem::copy_file(from, to, ec);
        }
    }
    return copied && !ec;
}

bool ReadAt(FILE* file, uint64_t offset, void* buffer, size_t size) {
    if (offset > static_cast<uint64_t>(INT64_MAX) || _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) != 0) {
        return false;
    }
    return std::fread(buffer, 1, size, file) == size;
}

}  // namespace os

#include <windows.h>
#include <sddl.h>

namespace os {

bool CreateFolder(const std::filesystem::path& path, long* error) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    if (error) *error = static_cast<long>(GetLastError());
    return false;
}

// Protected (no rights inherited from the drive root, where any signed-in
// user may write), and handed down to files and folders inside:
// Administrators and SYSTEM full control, Users read and execute.
constexpr wchar_t kProgramFolderAccess[] = L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

bool CreateProgramFolder(const std::filesystem::path& path, long* error) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProgramFolderAccess, SDDL_REVISION_1,
                                                              &attributes.lpSecurityDescriptor, nullptr)) {
        if (error) *error = static_cast<long>(GetLastError());
        return false;
    }
    const BOOL created = CreateDirectoryW(path.c_str(), &attributes);
    const DWORD lastError = GetLastError();
    LocalFree(attributes.lpSecurityDescriptor);
    if (created) return true;
    if (error) *error = static_cast<long>(lastError);
    return false;
}

bool IsLink(const std::filesystem::path& path) {
    // std::filesystem on mingw does not see links or junctions: ask for the
    // attribute itself.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool RemoveLink(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // A link to a folder is removed as a folder (the link, not its target);
    // Wine shows a Unix symbolic link so but removes it as a file.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectoryW(path.c_str())) return true;
    return DeleteFileW(path.c_str()) != 0;
}

bool MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace os
