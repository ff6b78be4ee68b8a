// Files and folders: C stdio streams on paths with non-ASCII names, and the
// steps that create, replace, rename and delete.
//
// On Windows every function here hands an absolute path of kLongPathChars
// characters or more to the system in its extended-length form
// (os/long_path.h), so that deep client folders work past MAX_PATH; the
// callers keep and log the ordinary form.
//
// On Windows a file that another program holds open without sharing (a
// virus scanner or an indexer looking at a file just written) cannot be
// replaced, renamed or deleted for a moment. The steps that do so
// (CopyFileOver, MoveFileOver, RemoveFile, RemoveEmptyFolder) then try again
// while the system answers sharing violation, lock violation or access
// denied, with pauses that grow from tens of milliseconds, for about
// kLockedFileWaitMs in all. Past that they fail as they would have at once,
// with the system's last error. A file that will not come free (the running
// program's own file, a read-only file, a copy's own source) is not waited
// for, nor is a link (RemoveLink). On Linux nothing is held that way and
// nothing is retried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace os {

// How long a step waits for a locked file on Windows, in all.
constexpr unsigned kLockedFileWaitMs = 10000;

// Told one line when a step starts waiting for a locked file and one when it
// stops (function is the step's name, line its source line). The log writer
// installs itself here; without it nothing is told.
using FileRetryNotice = void (*)(const char* function, int line, const std::wstring& message);
void SetFileRetryNotice(FileRetryNotice notice);

// fopen for a path; mode as for fopen ("w+", "rb", ...). On Linux the
// descriptor is closed on exec: a process that another thread starts
// meanwhile (the page's WebKit processes) must not hold a file open for
// writing, or the game and the launcher's copy could not be started while it
// lives ("text file busy").
FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// Copies a file over an existing one (CopyFileW with fail-if-exists false; on
// Linux a copy whose descriptors are closed on exec, with the source's mode).
// Fails, with ec set, when both name the same file. ec holds the platform's
// error code: GetLastError() on Windows (system category), errno on Linux.
bool CopyFileOver(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Reads exactly size bytes from offset on (a 64-bit offset, also in the
// 32-bit build). False when fewer are there or the read fails. The stream's
// own position is unspecified afterwards.
bool ReadAt(FILE* file, uint64_t offset, void* buffer, size_t size);

// Writes exactly size bytes at offset (a 64-bit offset, also in the 32-bit
// build) with one positioned write on the file's descriptor or handle
// (pwrite; WriteFile with an OVERLAPPED offset): no seek, no stdio buffer,
// so writers at different offsets never meet at a shared position. The file
// must not also be written through its stream. False when the write fails.
bool WriteAt(FILE* file, uint64_t offset, const void* data, size_t size);

// Sets the file's length (ftruncate; SetFileInformationByHandle with the end
// of file): longer with zeros, or cut. False when it could not be set.
bool SetFileLength(FILE* file, uint64_t length);

// The file's current length on disk; -1 when it cannot be read.
int64_t FileLength(FILE* file);

// Creates one folder level. False with the platform's error code (5 for
// access denied on Windows, errno on Linux) when it was not created.
bool CreateFolder(const std::filesystem::path& path, long* error);

// Creates one folder level for programs that an elevated launcher starts, with
// the access a system program folder has: on Windows an explicit, protected
// list (Administrators and SYSTEM full control, Users read and execute,
// inherited by what is created inside); on Linux the user's own folder
// (0755). Errors as CreateFolder.
bool CreateProgramFolder(const std::filesystem::path& path, long* error);

// True when the path itself is a link: a symbolic link, or on Windows any
// reparse point (junctions and mount points included). Not followed.
bool IsLink(const std::filesystem::path& path);

// Removes a link itself, never what it points to.
bool RemoveLink(const std::filesystem::path& path);

// Renames a file, replacing an existing file of the target name in one step
// (MoveFileExW with MOVEFILE_REPLACE_EXISTING; rename(2)). False when it
// could not be moved; the target is then unchanged.
bool MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file (or a link to a file, never what it points to).
bool RemoveFile(const std::filesystem::path& path);

// Deletes a folder that is empty.
bool RemoveEmptyFolder(const std::filesystem::path& path);

// True when something (a file, a folder, a link, even a dangling one) has
// the path. Links are not followed.
bool PathExists(const std::filesystem::path& path);

// True when the path is a folder (or a link to one).
bool IsFolder(const std::filesystem::path& path);

// The bytes this process may still write on the volume that holds `folder`
// (statvfs's blocks for unprivileged users; GetDiskFreeSpaceExW's bytes free
// to the caller). False when it cannot be told.
bool FreeSpace(const std::filesystem::path& folder, uint64_t* bytes);

// The size of a file; false when it cannot be read.
bool FileSize(const std::filesystem::path& path, uint64_t* size);

// Cuts a file short (or lengthens it with zeros) to size bytes.
bool ResizeFile(const std::filesystem::path& path, uint64_t size);

// An existing file that nobody may write to: on Windows the read-only
// attribute, on Linux no write permission bit.
bool IsReadOnlyFile(const std::filesystem::path& path);

// One entry of a folder's listing.
struct FolderEntry {
    std::filesystem::path path;  // the folder's path joined with the entry's name
    bool folder = false;         // a folder, not a link to one
    bool link = false;           // a link of any kind (IsLink), whatever it points to
};

// The entries of a folder, "." and ".." left out. False when the folder
// cannot be read.
bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries);

}  // namespace os
