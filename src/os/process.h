// Starting a process and waiting for it; the list of running processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace os {

// A started child process. Destroying the object does not stop the process.
class Process {
public:
    virtual ~Process() = default;
    virtual uint32_t Id() const = 0;
    // Blocks until the process ends; returns its exit code (-1 when unknown).
    virtual int Wait() = 0;
};

struct StartOptions {
    std::filesystem::path workingDirectory;  // empty: inherit
    bool newConsole = false;                 // Windows: CREATE_NEW_CONSOLE; Linux: a new session
};

// Starts exe with the given arguments (each passed as one argument; on
// Windows quoted into one command line as the C runtime expects).
// Returns null when the process could not be started; `error` (optional)
// then holds the platform's error code (GetLastError, errno).
std::unique_ptr<Process> StartProcess(const std::filesystem::path& exe, const std::vector<std::wstring>& args,
                                      const StartOptions& options = {}, long* error = nullptr);

// What a start of exe with args asks of the platform's limit on one command
// line: Windows counts the characters of the quoted command line (at most
// 32,766 besides its terminating zero); Linux counts the bytes of the
// longest single argument (at most 131,071 besides its zero).
struct CommandLineSize {
    size_t used = 0;
    size_t limit = 0;
    long error = 0;  // the platform's error code for a line over the limit
    bool fits() const { return used <= limit; }
};
CommandLineSize MeasureCommandLine(const std::filesystem::path& exe, const std::vector<std::wstring>& args);

// True when a process whose file name without extension is exactly `name`
// (case-insensitive on Windows) is running.
bool IsProcessRunning(const std::wstring& name);

struct ProcessEntry {
    uint32_t id;
    std::wstring fileName;  // the executable's file name, extension included
};

// The running processes. False when the list cannot be taken.
bool ListProcesses(std::vector<ProcessEntry>& out);

uint32_t CurrentProcessId();

}  // namespace os
