// vmox-install as an operator watches it: on a terminal (a pseudo-terminal
// that script(1) gives it) one progress line that it redraws, with bytes,
// speed and time left, against the demo channel's location that sends at
// 256 KB/s; through a pipe the plain lines that scripts read; with --quiet
// only errors.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "integration/install_fixture.h"

using namespace install_test;

namespace {

using testenv::ShellQuoted;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

std::vector<std::string> Split(const std::string& text, char at) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == at) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// "512 KiB" -> bytes
double Bytes(const std::string& number, const std::string& unit) {
    double value = std::stod(number);
    for (const char* u : {"KiB", "MiB", "GiB"}) {
        if (unit == "B") break;
        value *= 1024;
        if (unit == u) break;
    }
    return value;
}

class ToolConsole : public ToolRun {
protected:
    // The tool with its standard output on a terminal (script's
    // pseudo-terminal) or on a pipe; standard error always to a file.
    Outcome Tool(const std::vector<std::string>& args, bool terminal) {
        std::string command = ShellQuoted(ToolPath().string());
        for (const std::string& a : args) command += " " + ShellQuoted(a);
        const auto err = dir_.path() / "stderr.txt";
        const auto out = dir_.path() / "stdout.txt";
        command += " 2>" + ShellQuoted(err.string());
        if (terminal) command = "script -q -e -c " + ShellQuoted(command) + " /dev/null";
        command += " >" + ShellQuoted(out.string()) + " </dev/null";
        Outcome run;
        const int status = std::system(command.c_str());
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = testenv::ReadFile(out);
        run.err = testenv::ReadFile(err);
        if (terminal) {
            // The terminal turns each line end into "\r\n".
            std::string plain;
            for (size_t i = 0; i < run.out.size(); ++i) {
                if (run.out.compare(i, 2, "\r\n") == 0) continue;
                plain += run.out[i];
            }
            run.out = plain;
        }
        return run;
    }
    std::vector<std::string> InstallArgs(const std::string& folder) {
        return {"--install-dir", (dir_.path() / folder).string(), "--config-url", SiteUrl() + "/config.txt"};
    }
};

TEST_F(ToolConsole, OnATerminalOneLineMovesWithBytesSpeedAndTimeLeft) {
    // Eight seconds at the location's rate.
    const std::string archive = GameArchive("1.0.0.9", 2 * 1024 * 1024);
    PublishArchive(archive);
    PublishConfig(Config(base_ + "/fault/crawl" + SitePath() + "/game-{version}.zip"));
    const Outcome run = Tool(InstallArgs("terminal"), true);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(testenv::ReadFile(dir_.path() / "terminal/client/vmox/readme.txt"), "client 1.0.0.9");

    // Three lines: the download's, the extraction's, and "Ready".
    const std::vector<std::string> lines = Split(run.out, '\n');
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(TrimRight(lines[2]), "\rReady");

    // The download's line, redraw by redraw.
    const std::regex drawn(
        R"(Downloading +(\d+)%  ([0-9.]+) (B|KiB|MiB)(?: / ([0-9.]+) (B|KiB|MiB))?  (?:([0-9.]+) (B|KiB|MiB)/s|--- B/s)(?:  (?:(\d+):(\d\d)|--:--) left)?)");
    std::vector<std::string> redraws;
    for (const std::string& r : Split(lines[0], '\r'))
        if (!r.empty() && r.rfind("Initializing", 0) != 0) redraws.push_back(TrimRight(r));
    ASSERT_GE(redraws.size(), 5u) << lines[0];
    const double total = static_cast<double>(archive.size());
    int lastPercent = -1;
    std::vector<double> lefts;
    double lastSpeed = 0;
    for (const std::string& r : redraws) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r, m, drawn)) << r;
        const int percent = std::stoi(m[1]);
        EXPECT_GE(percent, lastPercent) << r;
        lastPercent = percent;
        const double done = Bytes(m[2], m[3]);
        // The total, from the server's first answer on.
        if (m[4].matched) EXPECT_NEAR(Bytes(m[4], m[5]), total, total * 0.01) << r;
        else EXPECT_EQ(&r, &redraws.front()) << r;
        EXPECT_NEAR(percent, done * 100 / total, 1.5) << r;
        if (percent < 100) EXPECT_NE(r.find(" left"), std::string::npos) << r;
        if (!m[6].matched || !m[8].matched || percent < 15 || percent >= 100) continue;
        // Under way: a speed of the location's order (nginx sends a second's
        // worth at once, then one each second: the first seconds' average is
        // up to twice the rate), and the time left that it gives for the rest.
        const double speed = Bytes(m[6], m[7]);
        EXPECT_GT(speed, 64.0 * 1024) << r;
        EXPECT_LT(speed, 640.0 * 1024) << r;
        const double left = std::stoi(m[8]) * 60 + std::stoi(m[9]);
        EXPECT_NEAR(left, (total - done) / speed, 1.5 + 0.05 * left) << r;
        lefts.push_back(left);
        lastSpeed = speed;
    }
    // Averaged over the last seconds, the speed comes near the rate.
    EXPECT_GT(lastSpeed, 160.0 * 1024) << lines[0];
    EXPECT_LT(lastSpeed, 400.0 * 1024) << lines[0];
    EXPECT_EQ(lastPercent, 100);
    ASSERT_GE(lefts.size(), 2u) << lines[0];
    EXPECT_GT(lefts.front(), lefts.back()) << lines[0];
    EXPECT_EQ(redraws.back().find("left"), std::string::npos) << "a finished download has no time left";

    // The extraction's line ends at 100%.
    const std::vector<std::string> unzip = Split(lines[1], '\r');
    ASSERT_GE(unzip.size(), 2u) << lines[1];
    for (size_t i = 1; i < unzip.size(); ++i) EXPECT_EQ(unzip[i].rfind("Unzipping ", 0), 0u) << unzip[i];
    EXPECT_EQ(TrimRight(unzip.back()), "Unzipping  100%");
}

// Through a pipe: one line per change of state or percent, as scripts and the
// benchmarks read them, nothing redrawn.
TEST_F(ToolConsole, ThroughAPipeThePlainLines) {
    PublishArchive(GameArchive("1.0.0.9"));
    PublishConfig(Config(ArchiveUrlTemplate()));
    const Outcome run = Tool(InstallArgs("piped"), false);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::regex_match(run.out, std::regex("Initializing 0\n(Downloading \\d+\n)+(Unzipping \\d+\n)+Ready 100\n")))
        << run.out;
    std::string previous;
    int last = -1;
    for (const std::string& line : Split(run.out, '\n')) {
        if (line.empty()) continue;
        const std::string state = line.substr(0, line.find(' '));
        const int percent = std::stoi(line.substr(line.find(' ') + 1));
        if (state == previous) EXPECT_GT(percent, last) << run.out;
        previous = state;
        last = percent;
    }
    EXPECT_NE(run.out.find("Downloading 100\nUnzipping"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Unzipping 100\nReady 100\n"), std::string::npos) << run.out;
}

// --quiet: nothing on success, on a terminal or not; an error is printed on
// standard error, and standard output stays empty.
TEST_F(ToolConsole, QuietPrintsOnlyErrors) {
    PublishArchive(GameArchive("1.0.0.9", 64 * 1024));
    PublishConfig(Config(ArchiveUrlTemplate()));
    const std::string error102 = "vmox-install: " + os::ToUtf8(kError102) + "\n";
    const std::string missing = SiteUrl() + "/missing.txt";
    const struct {
        const char* name;
        bool terminal;
        bool quiet;
        bool fails;
    } cases[] = {
        {"quiet-piped", false, true, false},   {"quiet-terminal", true, true, false},
        {"quiet-piped-error", false, true, true}, {"quiet-terminal-error", true, true, true},
        {"terminal-error", true, false, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = InstallArgs(c.name);
        if (c.fails) args[3] = missing;
        if (c.quiet) args.push_back("--quiet");
        const Outcome run = Tool(args, c.terminal);
        EXPECT_EQ(run.code, c.fails ? 1 : 0) << c.name;
        EXPECT_EQ(run.err, c.fails ? error102 : "") << c.name;
        if (c.quiet) EXPECT_EQ(run.out, "") << c.name;
        // Without --quiet the terminal's initialising line is cleared again.
        if (!c.quiet) EXPECT_EQ(TrimRight(run.out.substr(run.out.rfind('\r'))), "\r") << c.name << ": " << run.out;
        EXPECT_EQ(run.out.find("Error"), std::string::npos) << c.name;
    }
}

}  // namespace
