#include "os/file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "os/long_path.h"

namespace os {

namespace {

std::atomic<FileRetryNotice> g_retryNotice{nullptr};

// What the system is handed for a path: long ones in extended-length form.
std::wstring Sys(const std::filesystem::path& path) { return SystemPath(path.wstring()); }

// The answers that a file held open by another program gives.
bool LockedAnswer(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

std::wstring FullPath(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    full.resize(size);
    return full;
}

// The ordinary, full form of a path, for comparing two of them.
std::wstring Comparable(const std::wstring& path) {
    std::wstring full = FullPath(path);
    if (full.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        full = L"\\\\" + full.substr(8);
    } else if (full.compare(0, 4, L"\\\\?\\") == 0) {
        full = full.substr(4);
    }
    return full;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(Comparable(a).c_str(), -1, Comparable(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Whether two paths name one file (another spelling, a hard link): the
// volume and the file index, which can be asked for while another program
// holds the file with no sharing.
bool SameFile(const std::wstring& a, const std::wstring& b) {
    const auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(file, &info) != 0;
        CloseHandle(file);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    if (!identity(a, first) || !identity(b, second)) return SamePath(a, b);
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// A file that stays locked for as long as anyone could wait: the running
// program's own file (Windows denies its deletion and its replacement while
// it runs), and a read-only one (denied for good).
bool LockedForGood(const std::filesystem::path& path) {
    const std::wstring system = Sys(path);
    const DWORD attributes = GetFileAttributesW(system.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return true;
    }
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
        if (n == 0) return false;
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    return SamePath(system, self);
}

void Tell(const char* function, int line, const std::wstring& message) {
    if (FileRetryNotice notice = g_retryNotice.load()) notice(function, line, message);
}

// Runs step (a system call that sets the last error when it fails), and
// while it fails on a lock, runs it again after growing pauses, for
// kLockedFileWaitMs in all. The last error is the last attempt's.
template <class Step>
bool RetryWhileLocked(const char* function, int line, const std::filesystem::path& shown,
                      const std::filesystem::path& held, Step step) {
    if (step()) return true;
    DWORD error = GetLastError();
    if (!LockedAnswer(error) || LockedForGood(held)) {
        SetLastError(error);
        return false;
    }
    const std::wstring name = shown.wstring();
    Tell(function, line,
         name + L" is in use (system error " + std::to_wstring(error) + L"), trying again for up to " +
             std::to_wstring(kLockedFileWaitMs / 1000) + L" s");
    const auto start = std::chrono::steady_clock::now();
    DWORD pause = 25;
    DWORD waited = 0;
    bool done = false;
    while (waited < kLockedFileWaitMs) {
        const DWORD now = std::min<DWORD>(pause, kLockedFileWaitMs - waited);
        Sleep(now);
        waited += now;
        pause = std::min<DWORD>(pause * 2, 1000);
        if (step()) {
            done = true;
            break;
        }
        error = GetLastError();
        if (!LockedAnswer(error)) break;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::wstring after = std::to_wstring(took.count()) + L" ms";
    Tell(function, line,
         done ? name + L" is free: done after " + after
              : name + L" is still in use after " + after + L" (system error " + std::to_wstring(error) +
                    L"), giving up");
    SetLastError(done ? ERROR_SUCCESS : error);
    return done;
}

}  // namespace

void SetFileRetryNotice(FileRetryNotice notice) { g_retryNotice.store(notice); }

FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(Sys(path).c_str(), wmode.c_str());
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
    const std::wstring source = Sys(from);
    const std::wstring target = Sys(to);
    const auto copy = [&] { return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0; };
    if (copy()) return true;
    // Onto itself (a launcher started from its own copy) it never succeeds.
    const DWORD error = GetLastError();
    const bool itself = SameFile(source, target);
    SetLastError(error);
    if (!itself && RetryWhileLocked("os::CopyFileOver", __LINE__, to, to, copy)) return true;
    ec.assign(static_cast<int>(GetLastError()), std::system_category());
    return false;
}

bool CreateFolder(const std::filesystem::path& path, long* error) {
    if (CreateDirectoryW(Sys(path).c_str(), nullptr)) return true;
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
    const BOOL created = CreateDirectoryW(Sys(path).c_str(), &attributes);
    const DWORD lastError = GetLastError();
    LocalFree(attributes.lpSecurityDescriptor);
    if (created) return true;
    if (error) *error = static_cast<long>(lastError);
    return false;
}

bool IsLink(const std::filesystem::path& path) {
    // std::filesystem on mingw does not see links or junctions: ask for the
    // attribute itself.
    const DWORD attributes = GetFileAttributesW(Sys(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool RemoveLink(const std::filesystem::path& path) {
    const std::wstring system = Sys(path);
    const DWORD attributes = GetFileAttributesW(system.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // A link to a folder is removed as a folder (the link, not its target);
    // Wine shows a Unix symbolic link so but removes it as a file. Not
    // waited for: the installation never makes links, and nothing holds
    // one open the way a scanner holds a file (Wine denies removing a Unix
    // link to a folder for good).
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectoryW(system.c_str())) return true;
    return DeleteFileW(system.c_str()) != 0;
}

bool MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring source = Sys(from);
    const std::wstring target = Sys(to);
    return RetryWhileLocked("os::MoveFileOver", __LINE__, to, to, [&] {
        return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    });
}

bool RemoveFile(const std::filesystem::path& path) {
    const std::wstring system = Sys(path);
    return RetryWhileLocked("os::RemoveFile", __LINE__, path, path,
                            [&] { return DeleteFileW(system.c_str()) != 0; });
}

bool RemoveEmptyFolder(const std::filesystem::path& path) {
    const std::wstring system = Sys(path);
    return RetryWhileLocked("os::RemoveEmptyFolder", __LINE__, path, path,
                            [&] { return RemoveDirectoryW(system.c_str()) != 0; });
}

bool PathExists(const std::filesystem::path& path) {
    if (GetFileAttributesW(Sys(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // A file that another program holds open is still there.
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME &&
           error != ERROR_BAD_NETPATH && error != ERROR_INVALID_DRIVE && error != ERROR_BAD_PATHNAME;
}

bool IsFolder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(Sys(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FreeSpace(const std::filesystem::path& folder, uint64_t* bytes) {
    ULARGE_INTEGER freeToCaller{};
    if (!GetDiskFreeSpaceExW(Sys(folder).c_str(), &freeToCaller, nullptr, nullptr)) return false;
    if (bytes) *bytes = freeToCaller.QuadPart;
    return true;
}

bool FileSize(const std::filesystem::path& path, uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Sys(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    if (size) *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool ResizeFile(const std::filesystem::path& path, uint64_t size) {
    HANDLE file = CreateFileW(Sys(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    const bool done = size <= static_cast<uint64_t>(INT64_MAX) && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
                      SetEndOfFile(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(done ? ERROR_SUCCESS : error);
    return done;
}

bool IsReadOnlyFile(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(Sys(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    std::wstring pattern = folder.wstring();
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(SystemPath(pattern).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        FolderEntry entry;
        entry.path = folder / name;
        entry.link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entry.folder = !entry.link && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &found));
    const DWORD error = GetLastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES;
}

}  // namespace os
