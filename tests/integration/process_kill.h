// Ends a started process at once, as a crash or a kill from outside would:
// no close flow and no failure path of its own runs.
#pragma once

#include "os/process.h"
#include "support/loopback_listener.h"  // the sockets header before windows.h

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace install_test {

inline bool Kill(os::Process& process) {
#ifdef _WIN32
    HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, process.Id());
    if (!handle) return false;
    const bool killed = TerminateProcess(handle, 9) != 0;
    CloseHandle(handle);
    return killed;
#else
    return kill(static_cast<pid_t>(process.Id()), SIGKILL) == 0;
#endif
}

}  // namespace install_test
