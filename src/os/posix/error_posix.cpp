#include <cerrno>
#include <cstring>

#include "os/error.h"
#include "os/text.h"

namespace os {

long LastErrorCode() { return errno; }

std::wstring ErrorText(long code) {
    char buffer[256] = {};
    // The GNU form returns the text, which may or may not be the buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return text ? FromUtf8(text) : std::wstring();
}

}  // namespace os
