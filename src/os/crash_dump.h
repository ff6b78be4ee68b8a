// The crash dump writer: when the launcher dies of a fault that nothing
// handles, it leaves "<prefix>_YYYY_MM_DD_hh_mm_ss.dmp" behind (local time of
// the crash) and ends without the system's crash dialog. Windows: an
// unhandled-exception filter writing a DbgHelp mini-dump. Linux: a handler of
// the fatal signals that writes the signal, the thread, a backtrace and the
// memory map with async-signal-safe calls only, then lets the signal end the
// process. Nothing is written while a debugger is attached.
#pragma once

#include <string>

#include "os/clock.h"

namespace os {

// Installs the writer (once); dumpPathPrefix is "<install folder>/<application
// name>". False when a writer is installed already.
bool InstallCrashDumpWriter(const std::wstring& dumpPathPrefix);

// Restores what was in place before InstallCrashDumpWriter.
void RemoveCrashDumpWriter();

// "<prefix>_%0.4d_%0.2d_%0.2d_%0.2d_%0.2d_%0.2d.dmp" for a moment.
std::wstring CrashDumpFileName(const std::wstring& dumpPathPrefix, const LocalTime& when);

}  // namespace os
