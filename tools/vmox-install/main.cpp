// vmox-install: the launcher's install/update sequence without a window.
// Operators pre-seed an installation with it; the benchmarks drive it.
//
//   vmox-install [--install-dir DIR] [--config-url URL] [--stall-timeout SECONDS] [--connections N]
//                [--timestamps] [--quiet] [--verify | --repair] [--whole-archive]
//
// --connections sets how many connections the client download may use (1 to
// 16; 1 is a single stream).
//
// --verify checks the installed client against its manifest (every file's
// size and CRC-32), prints "missing <name>" or "damaged <name>" for each
// file that is not whole, and exits 0 when the client is whole, 1 otherwise;
// it touches no network. --repair fetches exactly those files from the
// archive of the installed version and puts them in place; same exit codes.
// An update of an installed client fetches only the entries that changed,
// when the server answers byte ranges; --whole-archive downloads the whole
// archive instead, as a first installation does.
//
// Through a pipe or into a file it prints each state change as one line,
// "<state> <percent>[ <text>]"; on a terminal it redraws one progress line
// (bytes, speed, time left) instead; with --quiet it prints only errors. It
// exits 0 when the client is ready, 1 on an error, 2 on bad usage. It holds
// the launcher's single-instance lock for its whole run: while a launcher or
// another vmox-install runs, it changes nothing and exits 1.
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/app_context.h"
#include "app/constants.h"
#include "install/install_sequence.h"
#include "install/range_engine.h"
#include "install/http.h"
#include "os/named_mutex.h"
#include "os/path_text.h"
#include "os/paths.h"
#include "os/text.h"
#include "os/terminal.h"

#include "console_window.h"

namespace {

int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "vmox-install: %s\n", problem);
    std::fprintf(stderr,
                 "usage: vmox-install [--install-dir DIR] [--config-url URL] [--stall-timeout SECONDS] "
                 "[--connections N] [--timestamps] [--quiet] [--verify | --repair] [--whole-archive]\n");
    return 2;
}

int Run(const std::vector<std::wstring>& args) {
    std::filesystem::path installDir;
    std::wstring configUrl;
    bool timestamps = false;
    bool quiet = false;
    bool verify = false;
    bool repair = false;
    bool wholeArchive = false;
    TransferLimits limits;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        auto next = [&](const char* what) -> const std::wstring* {
            if (i + 1 >= args.size()) {
                Usage(what);
                return nullptr;
            }
            return &args[++i];
        };
        if (a == L"--install-dir") {
            auto v = next("--install-dir needs a folder");
            if (!v) return 2;
            installDir = PathText::FromText(*v);
        } else if (a == L"--config-url") {
            auto v = next("--config-url needs a URL");
            if (!v) return 2;
            configUrl = *v;
        } else if (a == L"--connections") {
            auto v = next("--connections needs a number");
            if (!v) return 2;
            long n = std::wcstol(v->c_str(), nullptr, 10);
            if (n < 1 || n > kMaxRangeConnections) return Usage("--connections needs a number from 1 to 16");
            limits.downloadConnections = static_cast<int>(n);
        } else if (a == L"--stall-timeout") {
            auto v = next("--stall-timeout needs a number of seconds");
            if (!v) return 2;
            long seconds = std::wcstol(v->c_str(), nullptr, 10);
            if (seconds <= 0) return Usage("--stall-timeout needs a positive number of seconds");
            limits.downloadStallSeconds = seconds;
            if (limits.configTotalSeconds > seconds) limits.configTotalSeconds = seconds;
        } else if (a == L"--timestamps") {
            timestamps = true;
        } else if (a == L"--quiet" || a == L"-q") {
            quiet = true;
        } else if (a == L"--verify") {
            verify = true;
        } else if (a == L"--repair") {
            repair = true;
        } else if (a == L"--whole-archive") {
            wholeArchive = true;
        } else if (a == L"--help" || a == L"-h") {
            Usage(nullptr);
            return 0;
        } else {
            return Usage(("unknown option " + os::ToUtf8(a)).c_str());
        }
    }
    if (verify && repair) return Usage("--verify and --repair exclude each other");
    // Two sequences in one install folder delete each other's archive. The
    // lock comes before anything is touched, the log file included (the
    // other run writes it). As in the launcher, a lock that cannot be made at
    // all does not stop the run.
    std::unique_ptr<os::NamedMutex> instance = os::CreateNamedMutex(Names::MutexName());
    if (instance && instance->AlreadyExisted()) {
        std::fprintf(stderr, "vmox-install: the launcher or another vmox-install is running; nothing was changed\n");
        return 1;
    }

    if (installDir.empty()) installDir = os::DriveRoot(L'C') / Names::InstallFolderName();
    std::error_code ec;
    installDir = std::filesystem::absolute(installDir, ec);
    std::filesystem::path clientDir = installDir / L"client";
    std::filesystem::create_directories(clientDir, ec);
    if (ec) {
        std::fprintf(stderr, "vmox-install: cannot create %s\n", installDir.u8string().c_str());
        return 1;
    }
    App::SetPaths(installDir, clientDir);

    if (!Http::GlobalInit()) {
        std::fprintf(stderr, "vmox-install: libcurl could not be initialised\n");
        return 1;
    }
    // One run of the sequence, with this invocation's URL and limits.
    InstallSettings settings;
    settings.configUrl = configUrl;
    settings.limits = limits;
    settings.entryUpdates = !wholeArchive;
    InstallSequence run(settings);

    const console::Output output = quiet                     ? console::Output::Quiet
                                   : os::StdoutIsTerminal() ? console::Output::Terminal
                                                            : console::Output::Lines;
    console::Io io;
    io.columns = os::StdoutColumns;
    console::ConsoleWindow window(output, timestamps, io);
    if (verify || repair) {
        if (repair) {
            std::wstring why;
            window.Start();
            const bool whole = run.Repair(&window, why);
            window.Finish();
            if (!whole && !why.empty()) std::fprintf(stderr, "vmox-install: repair: %s\n", os::ToUtf8(why).c_str());
        }
        const EntryUpdate::Check check = run.Verify();
        if (!check.manifestRead) {
            std::fprintf(stderr, "vmox-install: %s\n", os::ToUtf8(check.why).c_str());
            return 1;
        }
        for (const auto& name : check.missing) std::printf("missing %s\n", name.c_str());
        for (const auto& name : check.damaged) std::printf("damaged %s\n", name.c_str());
        std::fflush(stdout);
        return check.Whole() ? 0 : 1;
    }
    window.Start();
    run.InitRemoteConfig(&window);
    window.Finish();
    // As the launcher does when it closes: the resume data reaches the file.
    run.SaveBreakPoint();
    return window.state() == LauncherState::Ready ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // The lines are UTF-8; a console shows them as such.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    return Run(args);
}
#else
int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(os::FromUtf8(argv[i]));
    return Run(args);
}
#endif
