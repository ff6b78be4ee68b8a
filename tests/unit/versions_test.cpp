/*
 * Tests the client version helpers: Parse reads up to four dot-separated signed fields, ToText
 * writes them back, the comparison operators order versions field by field, and ParseInt64 reads a
 * leading 64-bit number. Both parsers read each field as a leading number after blanks, stop at
 * the first character that cannot continue it, and clamp values that overflow.
 */
#include <gtest/gtest.h>

#include <climits>

#include "install/local_client_version.h"

namespace {
LocalClientVersion V(int a, int b, int c, int d) { return LocalClientVersion{a, b, c, d}; }
}  // namespace

// 'v1' and 'x5' give 0, '+4' gives 4, '9z' gives 9; an empty or missing field is 0, a fifth field
// is ignored, and values past int range clamp to INT_MAX or INT_MIN.
TEST(Versions, Parsing) {
    struct Case {
        const wchar_t* text;
        LocalClientVersion expected;
    } cases[] = {
        {L"1.2.0.7", V(1, 2, 0, 7)},
        {L"1.2", V(1, 2, 0, 0)},
        {L"", V(0, 0, 0, 0)},
        {L"1.2.0.7\n", V(1, 2, 0, 7)},
        {L"1.2.0.7\r", V(1, 2, 0, 7)},
        {L"v1.2.3.4", V(0, 2, 3, 4)},
        {L"1.2.3.4.5", V(1, 2, 3, 4)},
        {L"0.0.0.-1", V(0, 0, 0, -1)},
        {L" 3. +4.x5.9z", V(3, 4, 0, 9)},
        {L"99999999999.-99999999999.2147483647.-2147483648", V(INT_MAX, INT_MIN, INT_MAX, INT_MIN)},
        {L"1..3", V(1, 0, 3, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Versions::Parse(c.text), c.expected) << std::wstring(c.text).c_str();
    }
}

TEST(Versions, TextForm) {
    EXPECT_EQ(Versions::ToText(V(1, 2, 0, 7)), L"1.2.0.7");
    EXPECT_EQ(Versions::ToText(V(0, 0, 0, -1)), L"0.0.0.-1");
    EXPECT_EQ(Versions::ToText(LocalClientVersion{}), L"0.0.0.0");
}

// Fields compare as numbers, not text, so 10 is above 9 and -1 below 0; the earlier fields decide
// before the later ones are looked at.
TEST(Versions, ComparesFieldByFieldAsSignedNumbers) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool less;
    } cases[] = {
        {L"1.0.0.10", L"1.0.0.9", false},
        {L"1.0.0.9", L"1.0.0.10", true},
        {L"2.0.0.0", L"1.9.9.9", false},
        {L"1.9.9.9", L"2.0.0.0", true},
        {L"0.0.0.-1", L"0.0.0.0", true},
        {L"-1.5.0.0", L"0.0.0.0", true},
        {L"1.0.0.3", L"1.0.0.3", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Versions::Parse(c.a) < Versions::Parse(c.b), c.less)
            << std::wstring(c.a).c_str() << " vs " << std::wstring(c.b).c_str();
    }
    // A trailing carriage return is not part of the last field, so both texts parse to the same
    // version.
    EXPECT_TRUE(Versions::Parse(L"1.0.0.3") == Versions::Parse(L"1.0.0.3\r"));
    EXPECT_TRUE(Versions::Parse(L"1.0.0.3") != Versions::Parse(L"1.0.1.3"));
}

TEST(Versions, SixtyFourBitNumbers) {
    struct Case {
        const wchar_t* text;
        int64_t expected;
    } cases[] = {
        {L"42", 42},         {L" 42", 42},        {L"abc", 0},          {L"", 0},
        {L"-7", -7},         {L"12x3", 12},       {L"4294967296000", 4294967296000LL},
        {L"99999999999999999999", INT64_MAX},     {L"-99999999999999999999", INT64_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Versions::ParseInt64(c.text), c.expected) << std::wstring(c.text).c_str();
    }
}
