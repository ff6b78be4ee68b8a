// The platform's last error code: GetLastError() on Windows, errno on Linux.
#pragma once

#include <string>

namespace os {

long LastErrorCode();

// The platform's own text for an error code (FormatMessageW on Windows,
// strerror on Linux), without a trailing line end; empty when it has none.
std::wstring ErrorText(long code);

}  // namespace os
