/*
 * Checks the launcher's log writer: how one line is built from a time stamp, level, message,
 * function name and line number, in plain or bracketed form; how the file behaves over its life
 * (started over by each new Logger, left alone after Close or when it cannot be opened); that
 * lines written from two threads stay whole; and how a compiler's function signature is cut down
 * to Class::Method. The format tests call the static FormatLine with a fixed stamp so the line can
 * be compared exactly, while the file tests match the real stamp with a regex.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "app/logger.h"
#include "support/test_env.h"

namespace {

struct LineCase {
    const char* name;
    const wchar_t* level;
    const wchar_t* message;
    // When true, the message is wrapped in brackets right after the location; when false, it
    // follows a single space.
    bool bracketed;
    const char* expected;
};

class LoggerLineTest : public ::testing::TestWithParam<LineCase> {};

// The location part is the function name, "::" and the line number, so 132 gives
// "[CLauncher::InitInstance::132]".
TEST_P(LoggerLineTest, FormatsTheLine) {
    const LineCase& c = GetParam();
    EXPECT_EQ(Logger::FormatLine("2024-05-06 07:08:09.010", c.level, c.message, "CLauncher::InitInstance", 132,
                                 c.bracketed),
              c.expected);
}

// The percent row shows the message is copied as it is, not used as a format string; the empty
// rows keep the separating space or the empty brackets.
INSTANTIATE_TEST_SUITE_P(
    Forms, LoggerLineTest,
    ::testing::Values(
        LineCase{"plain", L"INFO", L"Launcher Start", false,
                 "[2024-05-06 07:08:09.010][INFO][CLauncher::InitInstance::132] Launcher Start\n"},
        LineCase{"bracketed", L"ERROR", L"curl is NULL!", true,
                 "[2024-05-06 07:08:09.010][ERROR][CLauncher::InitInstance::132][curl is NULL!]\n"},
        LineCase{"percent", L"INFO", L"100%d %s %%", false,
                 "[2024-05-06 07:08:09.010][INFO][CLauncher::InitInstance::132] 100%d %s %%\n"},
        LineCase{"emptyPlain", L"INFO", L"", false,
                 "[2024-05-06 07:08:09.010][INFO][CLauncher::InitInstance::132] \n"},
        LineCase{"emptyBracketed", L"ERROR", L"", true,
                 "[2024-05-06 07:08:09.010][ERROR][CLauncher::InitInstance::132][]\n"},
        // Latin-1 stays one byte; anything above U+00FF goes out as UTF-8
        // instead of cutting the line short.
        LineCase{"wideText", L"INFO", L"\u00e9 \u6e38\u620f\u5df2\u542f\u52a8 end", false,
                 "[2024-05-06 07:08:09.010][INFO][CLauncher::InitInstance::132] \xe9 "
                 "\xe6\xb8\xb8\xe6\x88\x8f\xe5\xb7\xb2\xe5\x90\xaf\xe5\x8a\xa8 end\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Each Logger opened on the path starts the file over, so only the second run's two lines may
// remain.
TEST(LoggerFile, WritesStampedLinesAndTruncatesOnTheNextRun) {
    testenv::TempDir dir;
    auto path = dir.path() / "vmox.log";
    {
        Logger first(path);
        first.Write(L"INFO", L"first run", "CLauncher::InitApplication", 10, false);
    }
    {
        Logger second(path);
        second.Write(L"INFO", L"second run", "CLauncher::InitApplication", 11, false);
        second.Write(L"ERROR", L"failed", "CGameRemoteConfig::InitRemoteConfig", 12, true);
    }
    std::string text = testenv::ReadFile(path);
    EXPECT_EQ(text.find("first run"), std::string::npos);
    // regex_match must cover the whole text, so any third line or leftover from the first run
    // fails; \r?\n accepts either line ending.
    std::regex line(
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]\[INFO\]\[CLauncher::InitApplication::11\] second run\r?\n)"
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]\[ERROR\]\[CGameRemoteConfig::InitRemoteConfig::12\]\[failed\]\r?\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

// After Close, Write must do nothing; on a logger that never opened its file, Write only has to
// return without failing.
TEST(LoggerFile, SkipsWritesAfterCloseAndWhenTheFileCannotBeOpened) {
    testenv::TempDir dir;
    auto path = dir.path() / "vmox.log";
    Logger log(path);
    log.Write(L"INFO", L"kept", "A::B", 1, false);
    log.Close();
    log.Write(L"INFO", L"dropped", "A::B", 2, false);
    std::string text = testenv::ReadFile(path);
    EXPECT_NE(text.find("kept"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);

    // The folder does not exist, so the file cannot be created.
    Logger nowhere(dir.path() / "missing-folder" / "vmox.log");
    EXPECT_FALSE(nowhere.IsOpen());
    nowhere.Write(L"INFO", L"silently skipped", "A::B", 3, false);
}

// Two threads each write 2000 lines of 200 copies of one letter; a torn write would mix "a" and
// "b" in one line or break the line's form.
TEST(LoggerFile, LinesOfSeveralThreadsNeverInterleave) {
    testenv::TempDir dir;
    auto path = dir.path() / "vmox.log";
    constexpr int kLines = 2000;
    {
        Logger log(path);
        auto writer = [&log](wchar_t mark) {
            std::wstring message(200, mark);
            for (int i = 0; i < kLines; ++i) log.Write(L"INFO", message, "Worker::Run", i, false);
        };
        std::thread a(writer, L'a'), b(writer, L'b');
        a.join();
        b.join();
    }
    std::string text = testenv::ReadFile(path);
    std::regex line(R"(\[[^\]]+\]\[INFO\]\[Worker::Run::\d+\] (a{200}|b{200})\r?)");
    // Walks the text one line at a time; each line must end in '\n', so a cut-off last line fails
    // the ASSERT.
    size_t count = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string one = text.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(one, line)) << one;
        ++count;
        start = end + 1;
    }
    // 2 × 2000 = 4000 whole lines means no line was lost.
    EXPECT_EQ(count, 2u * kLines);
}

struct NameCase {
    const char* pretty;
    const char* expected;
};

// Return type, namespaces, template arguments, parameters, trailing const and a "[with ...]" note
// are all dropped, leaving only the last scope and the name: "int
// vmox::detail::CMainDialog::ToReadyState(int, std::vector<int>)" gives
// "CMainDialog::ToReadyState", and a free function gives just "main".
TEST(LoggerFunctionName, ReadsClassColonColonMethod) {
    const NameCase cases[] = {
        {"bool CLauncher::InitInstance()", "CLauncher::InitInstance"},
        {"static unsigned int CGameRemoteConfig::InitRemoteConfig(void*)", "CGameRemoteConfig::InitRemoteConfig"},
        {"void Util::DeleteNotNullDir(const std::wstring&)", "Util::DeleteNotNullDir"},
        {"int vmox::detail::CMainDialog::ToReadyState(int, std::vector<int>)", "CMainDialog::ToReadyState"},
        {"std::map<std::wstring, int> CGameRemoteConfig::Parse(const std::wstring&) const", "CGameRemoteConfig::Parse"},
        {"void Box<T>::Run() [with T = int]", "Box::Run"},
        {"int main()", "main"},
    };
    for (const auto& c : cases) EXPECT_EQ(logging::QualifiedName(c.pretty), c.expected) << c.pretty;
}

class Probe {
public:
    std::string Name() { return logging::QualifiedName(VMOX_FUNCTION_SIGNATURE); }
};

// The macro expands inside Probe::Name, so its signature is the one the logger would see from that
// method.
TEST(LoggerFunctionName, TheMacroNamesTheCallingMethod) { EXPECT_EQ(Probe().Name(), "Probe::Name"); }

}  // namespace
