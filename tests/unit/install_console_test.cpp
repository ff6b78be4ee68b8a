// vmox-install's console: the terminal's progress line (its text, the speed
// over the last seconds, the redraws) and the plain lines that scripts read,
// against a clock that the test moves.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "console_window.h"
#include "progress_meter.h"

using namespace console;
using namespace std::chrono_literals;

namespace {

TEST(InstallConsoleFormat, Bytes) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {12 * 1024 + 300, "12.3 KiB"},
        {512 * 1024, "512 KiB"},
        {1024 * 1024 - 1, "1024 KiB"},
        {3 * 1024 * 1024 + 200 * 1024, "3.20 MiB"},
        {int64_t{5} * 1024 * 1024 * 1024 / 4, "1.25 GiB"},
        {int64_t{4400} * 1024 * 1024 * 1024, "4.30 TiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

TEST(InstallConsoleFormat, Durations) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},     {7.2, "0:08"},        {59.5, "1:00"},     {754, "12:34"},
        {3600, "1:00:00"}, {3723, "1:02:03"},  {-1, "--:--"},      {100.0 * 3600, "--:--"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(InstallConsoleFormat, Lines) {
    LineState downloading;
    downloading.state = "Downloading";
    downloading.percent = 42;
    downloading.done = 12 * 1024 * 1024 + 300 * 1024;
    downloading.total = 29 * 1024 * 1024 + 100 * 1024;
    downloading.bytesPerSecond = 1.2 * 1024 * 1024;
    downloading.secondsLeft = 13.6;
    EXPECT_EQ(FormatLine(downloading), "Downloading   42%  12.3 MiB / 29.1 MiB  1.20 MiB/s  0:14 left");

    LineState unknown = downloading;  // no total announced, no speed yet
    unknown.percent = 0;
    unknown.total = 0;
    unknown.bytesPerSecond = -1;
    unknown.secondsLeft = -1;
    EXPECT_EQ(FormatLine(unknown), "Downloading    0%  12.3 MiB  --- B/s  --:-- left");

    LineState done = downloading;
    done.percent = 100;
    EXPECT_EQ(FormatLine(done), "Downloading  100%  12.3 MiB / 29.1 MiB  1.20 MiB/s");

    LineState unzipping;
    unzipping.state = "Unzipping";
    unzipping.percent = 7;
    unzipping.secondsLeft = 65;
    EXPECT_EQ(FormatLine(unzipping), "Unzipping    7%  1:05 left");
}

// The rate is the growth over the last five seconds: it follows a change of
// speed within the window, falls to zero when nothing arrives, and starts
// afresh when the total goes back (a transfer that begins again).
TEST(InstallConsoleRate, AveragesOverTheWindow) {
    RateMeter meter;
    const Clock::time_point t0{};
    meter.Add(t0, 0);
    meter.Add(t0 + 300ms, 300);
    EXPECT_LT(meter.Rate(), 0) << "under half a second tells no rate";
    int64_t total = 300;
    for (int ms = 400; ms <= 10000; ms += 100) meter.Add(t0 + std::chrono::milliseconds(ms), total += 100);
    EXPECT_NEAR(meter.Rate(), 1000.0, 1.0);
    // Ten times faster from 10 s on: after 2.5 s the window holds both speeds...
    for (int ms = 10100; ms <= 12500; ms += 100) meter.Add(t0 + std::chrono::milliseconds(ms), total += 1000);
    EXPECT_GT(meter.Rate(), 4000.0);
    EXPECT_LT(meter.Rate(), 7000.0);
    // ...and after five seconds only the new one.
    for (int ms = 12600; ms <= 15100; ms += 100) meter.Add(t0 + std::chrono::milliseconds(ms), total += 1000);
    EXPECT_NEAR(meter.Rate(), 10000.0, 10.0);
    // A stall: the same total, reported once a second.
    for (int s = 16; s <= 21; ++s) meter.Add(t0 + std::chrono::seconds(s), total);
    EXPECT_NEAR(meter.Rate(), 0.0, 1e-9);
    // Back to zero: the history is gone.
    meter.Add(t0 + 21100ms, 10);
    EXPECT_LT(meter.Rate(), 0);
    meter.Add(t0 + 22100ms, 2010);
    EXPECT_NEAR(meter.Rate(), 2000.0, 1.0);
}

// A console window over temporary files and a clock of our own.
class Console {
public:
    Console(Output output, int columns = 0) : out_(std::tmpfile()), err_(std::tmpfile()) {
        Io io;
        io.out = out_;
        io.err = err_;
        io.now = [this] { return Clock::time_point{} + std::chrono::milliseconds(ms); };
        io.columns = [columns] { return columns; };
        window_.reset(new ConsoleWindow(output, false, io));
    }
    ~Console() {
        std::fclose(out_);
        std::fclose(err_);
    }
    ConsoleWindow& operator*() { return *window_; }
    ConsoleWindow* operator->() { return window_.get(); }
    std::string Out() const { return Read(out_); }
    std::string Err() const { return Read(err_); }
    int64_t ms = 0;

private:
    static std::string Read(std::FILE* f) {
        std::fflush(f);
        std::rewind(f);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fseek(f, 0, SEEK_END);
        return text;
    }
    std::FILE* out_;
    std::FILE* err_;
    std::unique_ptr<ConsoleWindow> window_;
};

// What the sequence tells a window on a first installation: a 1 MiB archive
// over two seconds, then its extraction.
void FirstInstallation(Console& c) {
    const int64_t MiB = 1024 * 1024;
    c->Start();
    // The transfer starts (the share on disk, then the bytes)...
    c.ms = 10;
    c->UpdateProgress(LauncherState::Downloading, 0);
    c->UpdateDownloadBytes(0, MiB);
    // ...and reports as bytes arrive (the bytes, then the share).
    c.ms = 1010;
    c->UpdateDownloadBytes(MiB / 2, MiB);
    c->UpdateProgress(LauncherState::Downloading, 50);
    c.ms = 1100;  // within a redraw's interval: not drawn
    c->UpdateDownloadBytes(600000, MiB);
    c->UpdateProgress(LauncherState::Downloading, 57);
    c.ms = 2010;
    c->UpdateDownloadBytes(MiB, MiB);
    c->UpdateProgress(LauncherState::Downloading, 100);
    c.ms = 2020;
    c->UpdateProgress(LauncherState::Unzipping, 0);
    c.ms = 2520;
    c->UpdateProgress(LauncherState::Unzipping, 50);
    c.ms = 2600;
    c->UpdateProgress(LauncherState::Unzipping, 100);
    c.ms = 2610;
    c->ToReadyState();
    c->Finish();
}

TEST(InstallConsoleWindow, TerminalRedrawsOneLinePerPhase) {
    Console c(Output::Terminal);
    FirstInstallation(c);
    const std::string initializing = "Initializing";
    const std::string started = "Downloading    0%  0 B  --- B/s  --:-- left";
    const std::string first = "Downloading    0%  0 B / 1.00 MiB  --- B/s  --:-- left";
    const std::string half = "Downloading   50%  512 KiB / 1.00 MiB  512 KiB/s  0:01 left";
    const std::string whole = "Downloading  100%  1.00 MiB / 1.00 MiB  512 KiB/s";
    const std::string unzip0 = "Unzipping    0%  --:-- left";
    const std::string unzip50 = "Unzipping   50%  0:01 left";
    const std::string unzip100 = "Unzipping  100%";
    auto pad = [](const std::string& text, const std::string& before) {
        return text + std::string(before.size() > text.size() ? before.size() - text.size() : 0, ' ');
    };
    const std::string expected = "\r" + initializing +                                        //
                                 "\r" + started + "\r" + first +                              // the total, at once
                                 "\r" + pad(half, first) +                                    // 57% is skipped
                                 "\r" + pad(whole, half) + "\n" +                             // the download keeps its line
                                 "\r" + unzip0 + "\r" + pad(unzip50, unzip0) + "\r" + pad(unzip100, unzip50) + "\n" +
                                 "\rReady\n";
    EXPECT_EQ(c.Out(), expected);
    EXPECT_EQ(c.Err(), "");
}

TEST(InstallConsoleWindow, PipedLinesAreTheSequencesChanges) {
    Console c(Output::Lines);
    FirstInstallation(c);
    EXPECT_EQ(c.Out(),
              "Initializing 0\nDownloading 0\nDownloading 50\nDownloading 57\nDownloading 100\n"
              "Unzipping 0\nUnzipping 50\nUnzipping 100\nReady 100\n");
    EXPECT_EQ(c.Err(), "");
}

TEST(InstallConsoleWindow, QuietPrintsNothingButErrors) {
    Console ok(Output::Quiet);
    FirstInstallation(ok);
    EXPECT_EQ(ok.Out(), "");
    EXPECT_EQ(ok.Err(), "");

    Console failed(Output::Quiet);
    failed->Start();
    failed->UpdateProgress(LauncherState::Downloading, 30);
    failed->ToErrorState(L"更新失败,请检查网络:104");
    failed->ToErrorState(L"更新失败,请检查网络:104");
    failed->Finish();
    EXPECT_EQ(failed.Out(), "");
    EXPECT_EQ(failed.Err(), "vmox-install: 更新失败,请检查网络:104\n");
    EXPECT_EQ(failed->state(), LauncherState::Error);
}

// On a terminal an error keeps the line of the download where it stopped,
// and goes to standard error; an error before any download clears the
// initialising line.
TEST(InstallConsoleWindow, TerminalErrors) {
    Console download(Output::Terminal);
    download->Start();
    download.ms = 10;
    download->UpdateProgress(LauncherState::Downloading, 0);
    download->UpdateDownloadBytes(0, 1000);
    download.ms = 1010;
    download->UpdateDownloadBytes(300, 1000);
    download->ToErrorState(L"更新失败,请检查网络:104");
    download->Finish();
    const std::string out = download.Out();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_NE(out.rfind("\rDownloading   30%  300 B / 1000 B  300 B/s  0:03 left"), std::string::npos) << out;
    EXPECT_EQ(download.Err(), "vmox-install: 更新失败,请检查网络:104\n");

    Console early(Output::Terminal);
    early->Start();
    early->ToErrorState(L"更新失败,请检查网络:102");
    early->Finish();
    EXPECT_EQ(early.Out(), "\rInitializing\r            \r");
    EXPECT_EQ(early.Err(), "vmox-install: 更新失败,请检查网络:102\n");
}

// A line wider than the terminal would wrap, and "\r" would redraw only its
// last row: the line is cut to the terminal's width less one.
TEST(InstallConsoleWindow, TerminalLineFitsTheWidth) {
    Console c(Output::Terminal, 24);
    FirstInstallation(c);
    std::string out = c.Out();
    size_t width = 0;
    for (char ch : out) {
        if (ch == '\r' || ch == '\n') width = 0;
        else EXPECT_LE(++width, 23u) << out;
    }
    EXPECT_NE(out.find("\rDownloading  100%  1.00\n"), std::string::npos) << out;
}

}  // namespace
