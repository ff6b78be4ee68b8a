#include "app/logger.h"

#include <cstring>

#include "app/format.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/paths.h"
#include "os/text.h"

namespace {
// The OS port's waits for locked files land in the run's log.
void LogFileRetry(const char* function, int line, const std::wstring& message) {
    Logger::Instance().Write(L"INFO", message, function, line, false);
}
}  // namespace

Logger& Logger::Instance() {
    // Built once, thread-safely, and never destroyed before exit, so that
    // late log calls from other threads at shutdown stay harmless.
    static Logger* instance = [] {
        auto* logger = new Logger(DefaultPath());
        os::SetFileRetryNotice(&LogFileRetry);
        return logger;
    }();
    return *instance;
}

std::filesystem::path Logger::DefaultPath() {
    // On Linux drive C is the user's data folder, which a fresh account may
    // not have yet; the existence test makes it.
    os::DriveExists(L'C');
    // The name goes through UTF-8: a wide name outside ASCII would make the
    // Linux path conversion throw.
    return os::DriveRoot(L'C') / std::filesystem::u8path(os::ToUtf8(os::ApplicationName() + L".log"));
}

Logger::Logger(const std::filesystem::path& path) : path_(path) {
    if (path_.empty()) return;
    file_ = os::OpenFile(path_, "w+");
}

Logger::~Logger() { Close(); }

bool Logger::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ != nullptr;
}

std::string Logger::FormatLine(const std::string& timestamp, const std::wstring& level, const std::wstring& message,
                               const char* function, int line, bool bracketed) {
    std::wstring text = Util::Format(bracketed ? L"[%s][%s][%s::%d][%s]\n" : L"[%s][%s][%s::%d] %s\n",
                                     os::FromLatin1(timestamp), level, os::FromLatin1(function ? function : ""),
                                     line, message);
    return os::ToLogBytes(text);
}

void Logger::Write(const std::wstring& level, const std::wstring& message, const char* function, int line,
                   bool bracketed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    os::LocalTime t = os::Now();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    std::string bytes = FormatLine(stamp, level, message, function, line, bracketed);
    // One write per line, then flush: a crash loses at most the line in hand.
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
}

void Logger::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
}

namespace logging {

std::string QualifiedName(const char* pretty) {
    if (!pretty) return {};
    std::string s(pretty);
    // Find the parameter list: the first '(' at template depth 0 that is not
    // part of "operator()".
    int depth = 0;
    size_t paren = std::string::npos;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '<') ++depth;
        if (c == '>' && depth > 0) --depth;
        if (c == '(' && depth == 0) {
            if (i >= 8 && s.compare(i - 8, 8, "operator") == 0 && i + 1 < s.size() && s[i + 1] == ')') {
                ++i;
                continue;
            }
            paren = i;
            break;
        }
    }
    std::string head = paren == std::string::npos ? s : s.substr(0, paren);
    // The name is the last space-separated token outside template brackets.
    depth = 0;
    size_t begin = 0;
    for (size_t i = head.size(); i-- > 0;) {
        char c = head[i];
        if (c == '>') ++depth;
        if (c == '<' && depth > 0) --depth;
        if ((c == ' ' || c == '*' || c == '&') && depth == 0) {
            begin = i + 1;
            break;
        }
    }
    std::string name = head.substr(begin);
    // Drop template arguments and keep the last two components: the class
    // (or namespace) and the function.
    std::string plain;
    depth = 0;
    for (char c : name) {
        if (c == '<') ++depth;
        else if (c == '>') { if (depth > 0) --depth; }
        else if (depth == 0) plain += c;
    }
    size_t last = plain.rfind("::");
    if (last == std::string::npos || last == 0) return plain;
    size_t prev = plain.rfind("::", last - 1);
    return prev == std::string::npos ? plain : plain.substr(prev + 2);
}

}  // namespace logging
