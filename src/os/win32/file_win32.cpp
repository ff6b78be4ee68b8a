#include "os/file.h"

#include <windows.h>
#include <sddl.h>
#include <io.h>

#include <algorithm>
#include <string>

namespace os {

FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wmode.c_str());
}

bool ReadAt(FILE* file, uint64_t offset, void* buffer, size_t size) {
    if (offset > static_cast<uint64_t>(INT64_MAX) || _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) != 0) {
        return false;
    }
    return std::fread(buffer, 1, size, file) == size;
}

namespace {
HANDLE HandleOf(FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }
}  // namespace

bool WriteAt(FILE* file, uint64_t offset, const void* data, size_t size) {
    if (offset > static_cast<uint64_t>(INT64_MAX) - size) return false;
    HANDLE handle = HandleOf(file);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const auto* in = static_cast<const char*>(data);
    size_t put = 0;
    while (put < size) {
        // A positioned write on a synchronous handle: the offset travels in
        // the OVERLAPPED record, and the call returns once it is written.
        const uint64_t at = offset + put;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - put, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, in + put, chunk, &written, &where) || written == 0) return false;
        put += written;
    }
    return true;
}

bool SetFileLength(FILE* file, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX)) return false;
    HANDLE handle = HandleOf(file);
    if (handle == INVALID_HANDLE_VALUE) return false;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

int64_t FileLength(FILE* file) {
    HANDLE handle = HandleOf(file);
    LARGE_INTEGER size{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return -1;
    return static_cast<int64_t>(size.QuadPart);
}

bool CopyFileOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    ec.clear();
    // Windows' own copy, so that a failure carries Windows' own code (32 when
    // the target is the running source itself, 5 when access is denied).
    if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return true;
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
    return false;
}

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
