/*
 * Starts processes with a command line quoted the way the C runtime splits it, and wraps the
 * process handle so a caller can wait for the exit code. Running processes are listed, or looked
 * up by executable name, through a Toolhelp snapshot. MeasureCommandLine builds the same text that
 * StartProcess passes, so its length can be checked against the CreateProcessW limit before
 * starting.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <cwctype>

#include "os/process.h"

namespace os {

namespace {

class Win32Process : public Process {
public:
    Win32Process(HANDLE process, DWORD id) : process_(process), id_(id) {}
    ~Win32Process() override { CloseHandle(process_); }
    uint32_t Id() const override { return id_; }
    int Wait() override {
        // -1 marks a failed wait or a failed exit-code read; a real exit code of -1 looks the
        // same.
        if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        if (!GetExitCodeProcess(process_, &code)) return -1;
        return static_cast<int>(code);
    }

private:
    HANDLE process_;
    DWORD id_;
};

// One argument quoted the way the C runtime splits a command line.
std::wstring QuoteArgument(const std::wstring& arg) {
    // A plain word passes unchanged; an empty argument, or one holding a space, tab, newline,
    // vertical tab or quote, is wrapped in quotes.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes matter only before a quote: the run is doubled and one more escapes the
        // quote, so a\"b becomes "a\\\"b".
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring Lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring CommandLineOf(const std::filesystem::path& exe, const std::vector<std::wstring>& args) {
    std::wstring commandLine = QuoteArgument(exe.wstring());
    for (const auto& a : args) commandLine += L" " + QuoteArgument(a);
    return commandLine;
}

}  // namespace

CommandLineSize MeasureCommandLine(const std::filesystem::path& exe, const std::vector<std::wstring>& args) {
    CommandLineSize size;
    size.used = CommandLineOf(exe, args).size();
    size.limit = 32766;  // CreateProcessW: 32,767 characters with the zero
    size.error = ERROR_FILENAME_EXCED_RANGE;
    return size;
}

std::unique_ptr<Process> StartProcess(const std::filesystem::path& exe, const std::vector<std::wstring>& args,
                                      const StartOptions& options, long* error) {
    std::wstring commandLine = CommandLineOf(exe, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring folder = options.workingDirectory.wstring();
    // The command line goes through a writable buffer because CreateProcessW may modify it; an
    // empty working directory makes the child inherit the caller's.
    if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                        options.newConsole ? CREATE_NEW_CONSOLE : 0, nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup, &info)) {
        if (error) *error = static_cast<long>(GetLastError());
        return nullptr;
    }
    // The thread handle is closed at once; the process handle goes to Win32Process, which closes
    // it on destruction.
    CloseHandle(info.hThread);
    return std::make_unique<Win32Process>(info.hProcess, info.dwProcessId);
}

bool ListProcesses(std::vector<ProcessEntry>& out) {
    out.clear();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (Process32FirstW(snapshot, &entry)) {
        do {
            out.push_back({entry.th32ProcessID, entry.szExeFile});
        } while (Process32NextW(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return true;
}

bool IsProcessRunning(const std::wstring& name) {
    std::vector<ProcessEntry> list;
    if (!ListProcesses(list)) return false;
    // name is compared case-insensitively with each listed file's stem: "Notepad" matches
    // notepad.exe, but "notepad.exe" does not, since only the listed names lose their extension.
    const std::wstring wanted = Lower(name);
    for (const auto& p : list) {
        if (Lower(std::filesystem::path(p.fileName).stem().wstring()) == wanted) return true;
    }
    return false;
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace os
