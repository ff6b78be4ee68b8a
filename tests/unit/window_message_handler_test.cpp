/*
 * Tests CWindowMessageHandler, which reads switches from a launch command line and passes them on
 * to another window. FindParam looks up one switch by name; GetVeskUriFromCommandLine turns the
 * switches into a query led by a fileparam taken from the application name; MaskArguments and
 * BuildQuery can hide a token's value; BuildPayload lays out a fixed-size notice;
 * SendShowWindowMessage sends that notice only when a winid switch was read.
 */
#include <gtest/gtest.h>

#include "app/logger.h"
#include "platform/window_message_handler.h"
#include "support/test_env.h"

namespace {

struct ParamCase {
    const char* name;
    const char* arguments;
    const char* key;
    const char* expected;
};

class HandOffParamTest : public ::testing::TestWithParam<ParamCase> {};

TEST_P(HandOffParamTest, ReadsTheSwitch) {
    const ParamCase& c = GetParam();
    EXPECT_EQ(CWindowMessageHandler::FindParam(c.arguments, c.key), c.expected);
}

// Tokens are split on spaces only, so a tab stays inside a value; exactly two leading characters
// of any kind are skipped before the name, which matches case-sensitively; the value runs from the
// '=' after the name to the token's end and may itself hold '='; the first match wins, and quotes
// are plain text.
INSTANTIATE_TEST_SUITE_P(
    Grammar, HandOffParamTest,
    ::testing::Values(
        ParamCase{"doubleDash", "--winid=1234", "winid", "1234"},
        ParamCase{"anyPrefix", "-xwinid=1234", "winid", "1234"},
        ParamCase{"slashPrefix", "//winid=1234", "winid", "1234"},
        ParamCase{"caseSensitive", "--WinId=1234", "winid", ""},
        ParamCase{"valueWithEquals", "--source=a=b", "source", "a=b"},
        ParamCase{"firstWins", "--source=one --source=two", "source", "one"},
        ParamCase{"noEqualsGivesWholeToken", "--source", "source", "--source"},
        ParamCase{"runsOfBlanks", "   --a=1     --winid=7   ", "winid", "7"},
        ParamCase{"tabIsNoSeparator", "--a=1\t--winid=7", "winid", ""},
        ParamCase{"tabStaysInValue", "--a=1\t--winid=7", "a", "1\t--winid=7"},
        ParamCase{"quotesAreText", "--source=\"a b\"", "source", "\"a"},
        ParamCase{"restAfterQuoteIsAToken", "--source=\"a b\"", "b\"", ""},
        ParamCase{"equalsInPrefix", "-=abc=1", "abc=1", "abc=1"},
        ParamCase{"equalsThirdGivesEmptyName", "--=5", "", ""},
        ParamCase{"singleCharacter", "x", "x", ""},
        ParamCase{"emptyText", "", "winid", ""},
        ParamCase{"emptyValue", "--token=", "token", ""},
        ParamCase{"prefixLengthMatters", "--winid=1", "inid", ""}),
    [](const ::testing::TestParamInfo<ParamCase>& info) { return info.param.name; });

struct QueryCase {
    const char* name;
    const wchar_t* appName;
    const wchar_t* arguments;
    const wchar_t* query;
    const wchar_t* fileparam;
};

class HandOffQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(HandOffQueryTest, BuildsTheQueryAndFileparam) {
    const QueryCase& c = GetParam();
    auto& handler = CWindowMessageHandler::GetInstance();
    // Every case starts from a known fileparam, so that a name without '_'
    // (which keeps it) and one ending in '_' (which clears it) differ.
    handler.SetApplicationName(L"launcher_before");
    handler.SetCommandLine(L"");
    handler.GetVeskUriFromCommandLine();
    ASSERT_EQ(handler.fileparam(), L"before");
    handler.SetApplicationName(c.appName);
    handler.SetCommandLine(c.arguments);
    // The query is fileparam= plus the text after the application name's last '_', then each
    // switch as name=value joined by '&'; tokens with no '=' after the prefix or with an empty
    // name are left out, as 'x', '-=x', '--=1' and '-a=2' show.
    EXPECT_EQ(handler.GetVeskUriFromCommandLine(), c.query);
    EXPECT_EQ(handler.fileparam(), c.fileparam);
}

// A name without '_' leaves the fileparam of the run before it ("before").
INSTANTIATE_TEST_SUITE_P(
    Uri, HandOffQueryTest,
    ::testing::Values(
        QueryCase{"example", L"launcher_ab12", L"--winid=1234 --lang=zh --x", L"fileparam=ab12&winid=1234&lang=zh",
                  L"ab12"},
        QueryCase{"lastUnderscore", L"launcher_a_b", L"", L"fileparam=b", L"b"},
        QueryCase{"underscoreLast", L"launcher_", L"--a=1", L"fileparam=&a=1", L""},
        QueryCase{"noUnderscoreKeepsOld", L"launcher", L"--winid=5 -=x", L"winid=5", L"before"},
        QueryCase{"shortNamesSkipped", L"launcher", L"--=1 -a=2 --ab=3", L"ab=3", L"before"}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

// Only the value after a token named token is replaced by ***, the blanks between tokens are kept,
// and a bare --token without '=' stays as it is; BuildQuery masks only when its flag is true.
TEST(HandOffMask, HidesTheTokenValueOnly) {
    EXPECT_EQ(CWindowMessageHandler::MaskArguments(L"--winid=1  --token=s3cr3t --source=FC"),
              L"--winid=1  --token=*** --source=FC");
    EXPECT_EQ(CWindowMessageHandler::MaskArguments(L"--token=a=b --token"), L"--token=*** --token");
    EXPECT_EQ(CWindowMessageHandler::BuildQuery("--token=abc --x=1", true), "token=***&x=1");
    EXPECT_EQ(CWindowMessageHandler::BuildQuery("--token=abc --x=1", false), "token=abc&x=1");
}

// BuildPayload(1) gives 2056 bytes: 1 in the first four bytes, low byte first, one non-zero byte
// at offset 4, zeros up to offset 2051, and a four-byte 1 at offset 2052.
TEST(HandOffPayload, LaysOutTheNotice) {
    std::vector<uint8_t> p = CWindowMessageHandler::BuildPayload(1);
    ASSERT_EQ(p.size(), 2056u);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1] | p[2] | p[3], 0);
    EXPECT_EQ(p[4], 0x31);
    EXPECT_EQ(p[5], 0);
    for (size_t i = 6; i < 2052; ++i) ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(p[2052], 1);
    EXPECT_EQ(p[2053] | p[2054] | p[2055], 0);
}

// Leading decimal digits are read and the rest ignored, so no digits gives 0.
TEST(HandOffWindowHandle, ReadsLeadingDigits) {
    EXPECT_EQ(CWindowMessageHandler::ParseWindowHandle(L"1234"), 1234u);
    EXPECT_EQ(CWindowMessageHandler::ParseWindowHandle(L"12ab"), 12u);
    EXPECT_EQ(CWindowMessageHandler::ParseWindowHandle(L"abc"), 0u);
    EXPECT_EQ(CWindowMessageHandler::ParseWindowHandle(L""), 0u);
}

TEST(HandOffSend, WithoutWinidSendsNothing) {
    auto& handler = CWindowMessageHandler::GetInstance();
    // A notice that goes out leaves its result in the log; none may appear.
    auto notices = [] {
        std::string log = testenv::ReadFile(Logger::Instance().Path());
        size_t n = 0;
        for (size_t at = log.find("SendShowWindowMessage lret:"); at != std::string::npos;
             at = log.find("SendShowWindowMessage lret:", at + 1))
            ++n;
        return n;
    };
    // The first command line has a winid, so the count must grow by one; this shows the counter
    // sees notices before the second half checks that none is sent.
    handler.SetCommandLine(L"--winid=1 --token=x");
    // The handler's winid, token and source come from this call, as the accessors after the second
    // call show.
    handler.GetVeskTokenFromCommandLine();
    size_t before = notices();
    handler.SendShowWindowMessage(0);
    ASSERT_EQ(notices(), before + 1) << "a notice to a window id leaves its result in the log";

    handler.SetCommandLine(L"--token=abc --source=FC");
    handler.GetVeskTokenFromCommandLine();
    before = notices();
    handler.SendShowWindowMessage(0);
    EXPECT_EQ(notices(), before);
    // Without a winid switch the stored winid is empty and no notice goes out, while token and
    // source are still read.
    EXPECT_EQ(handler.winid(), L"");
    EXPECT_EQ(handler.token(), L"abc");
    EXPECT_EQ(handler.source(), L"FC");
}

}  // namespace
