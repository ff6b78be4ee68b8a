// The crash dump on Linux: a handler of the fatal signals writes
// "<prefix>_YYYY_MM_DD_hh_mm_ss.dmp" with the signal, the faulting thread, a
// backtrace and the memory map, then lets the signal end the process.
//
// Everything the handler does is async-signal-safe: the local time comes from
// clock_gettime plus the UTC offset taken at installation (a daylight-saving
// change during the run shifts the name by that hour), the text is formed in
// fixed buffers, and the files are written with open/read/write/close.
// backtrace() is called once at installation so that its library is loaded
// before any crash; backtrace_symbols_fd() does not allocate.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "os/crash_dump.h"
#include "os/text.h"

namespace os {

namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
constexpr int kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

char g_prefix[4096];
long g_utcOffset = 0;
bool g_installed = false;
struct sigaction g_previous[kSignalCount];
alignas(16) char g_altStack[128 * 1024];

class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}
    ~Writer() { Flush(); }
    void Text(const char* s) {
        while (*s) Char(*s++);
    }
    void Number(unsigned long long v, int width = 1, int base = 10) {
        char digits[32];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v && n < 32);
        while (n < width && n < 32) digits[n++] = '0';
        while (n > 0) Char(digits[--n]);
    }
    void Char(char c) {
        if (used_ == sizeof buffer_) Flush();
        buffer_[used_++] = c;
    }
    void Flush() {
        size_t done = 0;
        while (done < used_) {
            ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        used_ = 0;
    }

private:
    int fd_;
    char buffer_[512];
    size_t used_ = 0;
};

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGSYS: return "SIGSYS";
        case SIGTRAP: return "SIGTRAP";
    }
    return "?";
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long z, int& year, int& month, int& day) {
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

bool DebuggerAttached() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char* hit = std::strstr(buf, "TracerPid:");
    if (!hit) return false;
    hit += 10;
    while (*hit == ' ' || *hit == '\t') ++hit;
    return *hit >= '1' && *hit <= '9';
}

void CopyFile(Writer& out, const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) out.Char(buf[i]);
    }
    ::close(fd);
}

void WriteDump(int sig, siginfo_t* info) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long local = static_cast<long long>(now.tv_sec) + g_utcOffset;
    long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long long secs = local - days * 86400;
    int year, month, day;
    CivilFromDays(days, year, month, day);

    char path[sizeof g_prefix + 64];
    size_t len = std::strlen(g_prefix);
    std::memcpy(path, g_prefix, len);
    char* p = path + len;
    auto put = [&p](long long v, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        while (n < width) digits[n++] = '0';
        *p++ = '_';
        while (n > 0) *p++ = digits[--n];
    };
    put(year, 4);
    put(month, 2);
    put(day, 2);
    put(secs / 3600, 2);
    put(secs / 60 % 60, 2);
    put(secs % 60, 2);
    std::memcpy(p, ".dmp", 5);

    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    {
        Writer out(fd);
        out.Text("vmox crash dump\nsignal: ");
        out.Number(static_cast<unsigned>(sig));
        out.Text(" (");
        out.Text(SignalName(sig));
        out.Text(")\ncode: ");
        out.Number(info ? static_cast<unsigned>(info->si_code) : 0);
        out.Text("\naddress: 0x");
        out.Number(info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0, 1, 16);
        out.Text("\nprocess: ");
        out.Number(static_cast<unsigned long long>(::getpid()));
        out.Text("\nthread: ");
        out.Number(static_cast<unsigned long long>(::syscall(SYS_gettid)));
        out.Text("\nbacktrace:\n");
        out.Flush();
        void* frames[64];
        int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        out.Text("maps:\n");
        CopyFile(out, "/proc/self/maps");
    }
    ::close(fd);
}

void CrashHandler(int sig, siginfo_t* info, void*) {
    int savedErrno = errno;
    if (!DebuggerAttached()) WriteDump(sig, info);
    // Let the signal end the process the way it would have without us: the
    // default action, delivered when the handler returns (a fault re-raises
    // itself by re-running the instruction; raise covers abort and friends).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
    errno = savedErrno;
}

}  // namespace

bool InstallCrashDumpWriter(const std::wstring& dumpPathPrefix) {
    if (g_installed) return false;
    std::string prefix = ToUtf8(dumpPathPrefix);
    if (prefix.size() >= sizeof g_prefix) prefix.resize(sizeof g_prefix - 1);
    std::memcpy(g_prefix, prefix.c_str(), prefix.size() + 1);

    time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    g_utcOffset = local.tm_gmtoff;

    void* warm[2];
    ::backtrace(warm, 2);

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = CrashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
    g_installed = true;
    return true;
}

void RemoveCrashDumpWriter() {
    if (!g_installed) return;
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

}  // namespace os
