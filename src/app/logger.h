// The run's log file: "c:\<application name>.log", truncated at the first log
// call of every run. One line per event:
//   [time][LEVEL][Class::Method::line] message        (INFO)
//   [time][LEVEL][Class::Method::line][message]       (ERROR)
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

class Logger {
public:
    // The process-wide writer, created (and the file truncated) on first use.
    static Logger& Instance();

    // A writer of its own on an explicit path (tests, tools).
    explicit Logger(const std::filesystem::path& path);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void Write(const std::wstring& level, const std::wstring& message, const char* function, int line,
               bool bracketed);
    // Flushes and closes the file; later writes are skipped.
    void Close();

    bool IsOpen() const;
    const std::filesystem::path& Path() const { return path_; }

    // "c:\<application name>.log" (on Linux under the folder of drive C).
    static std::filesystem::path DefaultPath();

    // Formats one line without the time stamp's source, for tests.
    static std::string FormatLine(const std::string& timestamp, const std::wstring& level,
                                  const std::wstring& message, const char* function, int line, bool bracketed);

private:
    std::filesystem::path path_;
    FILE* file_ = nullptr;
    mutable std::mutex mutex_;
};

namespace logging {
// "Class::Method" from a compiler's pretty function signature, e.g.
// "bool CLauncher::InitInstance()" -> "CLauncher::InitInstance".
std::string QualifiedName(const char* prettyFunction);
}  // namespace logging

#if defined(__GNUC__)
#define VMOX_FUNCTION_SIGNATURE __PRETTY_FUNCTION__
#else
#define VMOX_FUNCTION_SIGNATURE __FUNCSIG__
#endif

// logs INFO / logs ERROR, under the calling function's own name and line.
#define LOG_INFO(message) \
    Logger::Instance().Write(L"INFO", (message), ::logging::QualifiedName(VMOX_FUNCTION_SIGNATURE).c_str(), __LINE__, false)
#define LOG_ERROR(message) \
    Logger::Instance().Write(L"ERROR", (message), ::logging::QualifiedName(VMOX_FUNCTION_SIGNATURE).c_str(), __LINE__, true)
// The same under a fixed function name, where a log line must carry one.
#define LOG_INFO_AS(function, message) Logger::Instance().Write(L"INFO", (message), (function), __LINE__, false)
#define LOG_ERROR_AS(function, message) Logger::Instance().Write(L"ERROR", (message), (function), __LINE__, true)
