// The platform's last error code: GetLastError() on Windows, errno on Linux.
#pragma once

namespace os {

long LastErrorCode();

}  // namespace os
