#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "web/browser_emulation.h"

namespace {

TEST(BrowserEmulation, MajorVersionOfAVersionText) {
    const std::pair<const wchar_t*, int> cases[] = {
        {L"11.0.9600.19596", 11},
        {L"9.11.9600.19596", 9},
        {L"8.0.7601.17514", 8},
        {L"10", 10},          // no dot at all
        {L"  10.1", 10},      // leading blanks are skipped
        {L"\t7.0", 7},
        {L".5", 0},           // a leading dot is no major part
        {L".11.0", 0},
        {L"", 0},
        {L"abc", 0},
        {L"11a.0", 11},       // stops at the first character that is not a digit
        {L"1 1.0", 1},
        {L"-9.0", 0},         // a sign is not a digit
        {L"007.0", 7},
        {L"99999999999999999999", INT_MAX},  // held, never wrapped
    };
    for (auto [text, major] : cases) {
        EXPECT_EQ(web::MajorBrowserVersion(text), major) << testing::PrintToString(std::wstring(text));
    }
}

TEST(BrowserEmulation, ValueForAMajorVersion) {
    const std::pair<int, uint32_t> cases[] = {
        {0, 7000},  {5, 7000},  {7, 7000},      {8, 8888},      {9, 9999},
        {10, 10001}, {11, 11001}, {12, 12001}, {INT_MIN, 7000}, {-1, 7000},
    };
    for (auto [major, value] : cases) EXPECT_EQ(web::BrowserEmulationValue(major), value) << major;
}

}  // namespace
