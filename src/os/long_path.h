// Windows paths in their extended-length form ("\\?\C:\...", "\\?\UNC\server\share\..."),
// which the file functions take past MAX_PATH. The OS port hands them to the
// system only; what is shown and logged keeps the ordinary form.
#pragma once

#include <cstddef>
#include <string>

namespace os {

// From this many characters on, a path is handed over in extended-length
// form: a folder's path may hold no more than MAX_PATH less room for an 8.3
// name (248), and a file's no more than MAX_PATH less its NUL (259).
constexpr size_t kLongPathChars = 248;

// The extended-length form of an absolute Windows path: a drive path
// ("C:\a") becomes "\\?\C:\a", a share ("\\server\share\a") becomes
// "\\?\UNC\server\share\a". Since the system takes such paths as they are,
// forward slashes become backslashes, repeated separators one, and "." and
// ".." are resolved here. Relative and drive-relative paths, paths that carry
// a prefix already ("\\?\", "\\.\", "\??\") and anything else are returned
// unchanged.
std::wstring ExtendedLengthPath(const std::wstring& path);

// The same, only for paths of kLongPathChars characters or more: shorter
// ones go to the system as they are.
std::wstring SystemPath(const std::wstring& path);

}  // namespace os
