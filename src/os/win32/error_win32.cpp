#include <windows.h>

#include "os/error.h"

namespace os {

long LastErrorCode() { return static_cast<long>(GetLastError()); }

}  // namespace os
