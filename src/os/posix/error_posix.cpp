#include <cerrno>

#include "os/error.h"

namespace os {

long LastErrorCode() { return errno; }

}  // namespace os
