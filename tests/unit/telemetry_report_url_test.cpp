/*
 * Tests the report URL builder and the request manager's URL filter. EscapeSegment percent-encodes
 * wide text as UTF-8, leaving letters, digits and some punctuation as they are, and stops at a
 * length bound without splitting an escape. EventParameter maps an event type to an '&ac='
 * parameter. EventReportUrl and MessageReportUrl append the machine fields in a fixed order to a
 * base URL. CHttpRequestManager sends only absolute http or https URLs with a host, and nothing
 * after Shutdown.
 */
#include <gtest/gtest.h>

#include "telemetry/http_request_manager.h"
#include "telemetry/report_url.h"

namespace {

struct EscapeCase {
    const char* name;
    std::wstring text;
    std::wstring escaped;
};

class EscapeSegmentTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeSegmentTest, Escapes) { EXPECT_EQ(report_url::EscapeSegment(GetParam().text), GetParam().escaped); }

// A lone surrogate becomes U+FFFD, escaped as its three UTF-8 bytes, and a code point outside the
// BMP becomes four UTF-8 bytes rather than two surrogate escapes.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeSegmentTest,
    ::testing::Values(
        EscapeCase{"empty", L"", L""},
        EscapeCase{"plain", L"AZaz09-_.~!$'()*,:@", L"AZaz09-_.~!$'()*,:@"},
        EscapeCase{"blanksAndControls", L"a b\tc\r\n\x7f", L"a%20b%09c%0D%0A%7F"},
        // None of these may split the path or the query.
        EscapeCase{"separators", L"/?#&=+;%", L"%2F%3F%23%26%3D%2B%3B%25"},
        EscapeCase{"unsafe", L"\"<>[\\]^`{|}", L"%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
        EscapeCase{"chinese", L"\u6e38\u620f", L"%E6%B8%B8%E6%88%8F"},
        EscapeCase{"latin1", L"\u00e9", L"%C3%A9"},
        EscapeCase{"outsideBmp", L"\U0001F600", L"%F0%9F%98%80"},
        EscapeCase{"loneSurrogate", std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x", L"%EF%BF%BDx"},
        EscapeCase{"osText", L"Version major:10 minor:0 build:19045Intel(R) Core(TM) i7 CPU @ 2.80GHzphysical memory:8192 MB",
                   L"Version%20major:10%20minor:0%20build:19045Intel(R)%20Core(TM)%20i7%20CPU%20@%202.80GHzphysical%20"
                   L"memory:8192%20MB"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// With no bound given, output is capped at 2083 characters, so 2083 plain letters pass whole and
// 3000 are cut to 2083.
TEST(EscapeSegment, CutsAtTheLimitBetweenWholeCharacters) {
    EXPECT_EQ(report_url::EscapeSegment(std::wstring(2083, L'a')).size(), 2083u);
    EXPECT_EQ(report_url::EscapeSegment(std::wstring(3000, L'a')), std::wstring(2083, L'a'));
    // Each Chinese character escapes to nine characters; 231 fit (2079).
    std::wstring cut = report_url::EscapeSegment(std::wstring(700, L'\u6e38'));
    // A 232nd character would reach 2088, over the bound, so the cut falls after the 231st whole
    // escape.
    EXPECT_EQ(cut.size(), 231u * 9u);
    EXPECT_EQ(cut.substr(cut.size() - 9), L"%E6%B8%B8");
    // A blank at the edge is dropped whole, not as half an escape.
    std::wstring edge = std::wstring(2081, L'a') + L" b";
    // 2081 letters plus '%20' would make 2084, so output stops before the blank, and the 'b' after
    // it is not kept even though it alone would still fit.
    EXPECT_EQ(report_url::EscapeSegment(edge), std::wstring(2081, L'a'));
    // The second argument replaces the default bound: 'a' plus '%20' would reach 4 characters,
    // over 3.
    EXPECT_EQ(report_url::EscapeSegment(L"a b", 3), L"a");
}

TEST(ReportUrl, EventParameters) {
    struct Case {
        int type;
        const wchar_t* parameter;
    } cases[] = {{1, L"&ac=create"}, {2, L"&ac=download_start"}, {3, L"&ac=unzip_start"}, {9, L"&ac=game_start"},
                 {6, L""},           {0, L""},                   {4, L""},                {-1, L""}};
    // Of the types tried, only 1, 2, 3 and 9 map to an action; 0, 4, 6 and -1 give an empty
    // parameter.
    for (const Case& c : cases) EXPECT_EQ(report_url::EventParameter(c.type), c.parameter) << c.type;
}

const report_url::MachineFields kMachine{L"0123456789abcdef0123456789abcdef01234567", L"02-00-5E-10-00-01",
                                         L"Version major:6 minor:1 build:7601 Fake CPUphysical memory:4096 MB "
                                         L"virtual memory:2048 MB"};
// The query expected for kMachine: client_uid, a fixed ditch_name of kx, mac, then os_version with
// its blanks escaped to %20 while ':' stays literal.
const wchar_t kCommon[] =
    L"?client_uid=0123456789abcdef0123456789abcdef01234567&ditch_name=kx&mac=02-00-5E-10-00-01"
    L"&os_version=Version%20major:6%20minor:1%20build:7601%20Fake%20CPUphysical%20memory:4096%20MB%20"
    L"virtual%20memory:2048%20MB";

TEST(ReportUrl, EventReportPiecesInOrder) {
    // The event parameter comes last, after os_version.
    EXPECT_EQ(report_url::EventReportUrl(L"http://h/report/event", kMachine, 2),
              std::wstring(L"http://h/report/event") + kCommon + L"&ac=download_start");
    // Type 6 ends with the OS text.
    EXPECT_EQ(report_url::EventReportUrl(L"http://h/report/event", kMachine, 6),
              std::wstring(L"http://h/report/event") + kCommon);
}

TEST(ReportUrl, MessageReportPiecesInOrder) {
    // The message is escaped as one segment, so the '/', '?', '=' and '#' of an embedded URL
    // become escapes and cannot end the error_msg parameter, while ':' and ',' stay literal.
    EXPECT_EQ(report_url::MessageReportUrl(L"http://h/report/error", kMachine, L"game download start, download url:"
                                                                                L"http://h/a b.zip?x=1#f"),
              std::wstring(L"http://h/report/error") + kCommon +
                  L"&error_msg=game%20download%20start,%20download%20url:http:%2F%2Fh%2Fa%20b.zip%3Fx%3D1%23f");
}

TEST(ReportUrl, PlaceholdersAndAnEmptyBaseGoAsTheyAre) {
    report_url::MachineFields unknown{L"unkown", L"unkown", L"unkown"};
    // Nothing is checked here: an empty base gives a URL that starts with '?', placeholder values
    // are copied unchanged, and default-constructed fields give empty parameters.
    EXPECT_EQ(report_url::EventReportUrl(L"", unknown, 1),
              L"?client_uid=unkown&ditch_name=kx&mac=unkown&os_version=unkown&ac=create");
    EXPECT_EQ(report_url::MessageReportUrl(L"", report_url::MachineFields{}, L"launcher start"),
              L"?client_uid=&ditch_name=kx&mac=&os_version=&error_msg=launcher%20start");
}

TEST(RequestManager, SendsOnlyAbsoluteHttpUrls) {
    struct Case {
        const char* url;
        bool sendable;
    } cases[] = {
        {"http://127.0.0.1:8080/report/event?a=1", true},
        {"HTTPS://example.com/x", true},
        {"?client_uid=abc&ditch_name=kx", false},
        {"", false},
        {"http://", false},
        {"http:///path", false},
        {"file:///etc/passwd", false},
        {"ftp://host/x", false},
        {"//host/x", false},
    };
    // Only an http or https scheme, in any case, followed by '//' and a non-empty host passes; a
    // bare query, a scheme-relative URL, file and ftp fail.
    for (const Case& c : cases) EXPECT_EQ(CHttpRequestManager::IsSendable(c.url), c.sendable) << c.url;

    CHttpRequestManager manager(L"");
    // Submit refuses what IsSendable rejects, so the relative URL built from an empty base is
    // never sent.
    EXPECT_FALSE(manager.Submit(L"?client_uid=unkown&ditch_name=kx&mac=unkown&os_version=unkown&ac=create"));
    // Nothing was started, so there is nothing to wait for.
    EXPECT_TRUE(manager.WaitIdle(std::chrono::milliseconds(0)));
    EXPECT_TRUE(manager.Shutdown());
    // After Shutdown even a sendable URL is refused.
    EXPECT_FALSE(manager.Submit(L"http://127.0.0.1:9/after-shutdown"));
}

}  // namespace
