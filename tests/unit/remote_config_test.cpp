/*
 * Checks the remote configuration side of the installer. Parse splits a fetched body into
 * key/value pairs, and OnConfigData collects the body block by block, dropping what follows a zero
 * byte and refusing anything past MaxDocumentBytes. Http::IsStepDown decides whether a redirect
 * would move from https to plain http. Each test walks a table of cases and names the failing case
 * in its message.
 */
#include <gtest/gtest.h>

#include <string>

#include "install/http.h"
#include "install/remote_config.h"

// Parse splits lines on '\n' only and each line at its first '='. It keeps blanks and '\r' in key
// and value, and keeps the first value of a repeated key. A line without '=', and also the empty
// last line, lands under the empty key.
TEST(RemoteConfigParse, Documents) {
    struct Case {
        const char* name;
        std::wstring body;
        RemoteConfigMap expected;
    } cases[] = {
        {"plain lines", L"ClientVersion=1.0.0.9\nEntryUrl=http://h/login",
         {{L"ClientVersion", L"1.0.0.9"}, {L"EntryUrl", L"http://h/login"}}},
        {"final line feed gives the empty key", L"A=1\n", {{L"A", L"1"}, {L"", L""}}},
        {"CRLF keeps the carriage return in the value", L"ClientVersion=1.0.0.9\r\nEntryUrl=http://h/\r\n",
         {{L"ClientVersion", L"1.0.0.9\r"}, {L"EntryUrl", L"http://h/\r"}, {L"", L""}}},
        {"first of duplicate keys wins", L"ClientVersion=1\nClientVersion=2",
         {{L"ClientVersion", L"1"}}},
        {"blanks belong to key and value", L"EntryUrl = http://h/",
         {{L"EntryUrl ", L" http://h/"}}},
        {"equals sign inside a value", L"CustomParameters=a=1&b=2",
         {{L"CustomParameters", L"a=1&b=2"}}},
        {"line without equals sign", L"garbage\nA=1", {{L"", L"garbage"}, {L"A", L"1"}}},
        {"empty body", L"", {{L"", L""}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoteConfig::Parse(c.body), c.expected) << c.name;
    }
}

// The first block reports all six bytes as taken, but only "A=1" before the zero is kept. The next
// block is appended whole, giving "A=1\nB=2".
TEST(RemoteConfigParse, WriteCallbackDropsBytesAfterZero) {
    RemoteConfig::ConfigResponse response;
    const char block[] = {'A', '=', '1', '\0', 'x', 'y'};
    EXPECT_EQ(RemoteConfig::OnConfigData(const_cast<char*>(block), 1, sizeof block, &response), sizeof block);
    const char more[] = "\nB=2";
    RemoteConfig::OnConfigData(const_cast<char*>(more), 1, 4, &response);
    EXPECT_EQ(response.text, L"A=1\nB=2");
    // With no response to fill, the callback takes nothing and returns 0.
    EXPECT_EQ(RemoteConfig::OnConfigData(const_cast<char*>(more), 1, 4, nullptr), 0u);
}

// A document of exactly the limit is taken; one byte more fails the fetch.
TEST(RemoteConfigParse, WriteCallbackStopsPastTheSizeLimit) {
    RemoteConfig::ConfigResponse response;
    // The limit minus one byte, then one more, reaches exactly MaxDocumentBytes and is accepted.
    // The next byte is refused with 0, sets tooLarge and leaves the text at the limit.
    std::string block(RemoteConfig::MaxDocumentBytes - 1, 'a');
    EXPECT_EQ(RemoteConfig::OnConfigData(&block[0], 1, block.size(), &response), block.size());
    char one[] = "b";
    EXPECT_EQ(RemoteConfig::OnConfigData(one, 1, 1, &response), 1u);
    EXPECT_FALSE(response.tooLarge);
    EXPECT_EQ(RemoteConfig::OnConfigData(one, 1, 1, &response), 0u);
    EXPECT_TRUE(response.tooLarge);
    EXPECT_EQ(response.text.size(), RemoteConfig::MaxDocumentBytes);
}

// Redirects never leave https for plain http; relative references keep the
// scheme they came with.
TEST(RedirectPolicy, StepDownFromHttpsToHttp) {
    struct Case {
        const char* from;
        const char* location;
        bool stepDown;
    } cases[] = {
        {"https://cdn.example/a.zip", "http://cdn.example/a.zip", true},
        {"HTTPS://cdn.example/a.zip", " HTTP://other/a.zip", true},
        {"https://cdn.example/a.zip", "https://other/a.zip", false},
        {"https://cdn.example/a.zip", "/b.zip", false},
        {"https://cdn.example/a.zip", "//other/b.zip", false},
        {"https://cdn.example/a.zip", "b.zip", false},
        {"http://cdn.example/a.zip", "http://other/a.zip", false},
        {"http://cdn.example/a.zip", "https://other/a.zip", false},
        {"https://cdn.example/a.zip", "httpx://other/a.zip", false},
    };
    // The scheme is compared without case and after leading blanks, so "HTTPS" to " HTTP:" counts.
    // Relative, scheme-relative and "httpx" locations are no step down.
    for (const Case& c : cases) {
        EXPECT_EQ(Http::IsStepDown(c.from, c.location), c.stepDown) << c.from << " -> " << c.location;
    }
}
