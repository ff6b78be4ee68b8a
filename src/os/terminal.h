// The program's standard output as a terminal: whether it is one, and how
// wide it is. A tool draws a redrawn progress line only on a terminal and
// keeps its plain lines for pipes and files.
#pragma once

namespace os {

// True when standard output is an interactive terminal (a console window on
// Windows), false for a pipe, a file or /dev/null.
bool StdoutIsTerminal();

// The terminal's width in columns, or 0 when it cannot be told.
int StdoutColumns();

}  // namespace os
