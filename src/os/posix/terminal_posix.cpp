/*
 * Answers the terminal questions on POSIX: isatty for standard output, and the TIOCGWINSZ window
 * size for its width.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "os/terminal.h"

namespace os {

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int StdoutColumns() {
    winsize size{};
    // A failed query, as on a pipe or file, gives the header's unknown width of 0.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace os
