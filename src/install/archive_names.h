// Which archive entry names may be extracted into the client folder.
#pragma once

#include <string>

namespace ArchiveNames {

// Entry names are read into a buffer of this many bytes, terminator included.
inline constexpr size_t NameBufferBytes = 512;

// True when the entry name stays inside the folder it is extracted to. Both
// "/" and "\" count as separators. Refused: empty names, absolute paths, UNC
// and device prefixes ("\\server\share", "\\?\", "\\.\"), drive letters
// ("C:..."), any component that is ".." (or only dots and blanks, which
// Windows would read as ".."), and any component that Windows takes for a
// device ("CON", "nul.txt", "COM1", ...), whatever its case or extension.
bool IsSafe(const std::wstring& name);

}  // namespace ArchiveNames
