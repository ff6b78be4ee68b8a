#include <gtest/gtest.h>

#include <string>

#include "install/remote_config.h"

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

TEST(RemoteConfigParse, WriteCallbackDropsBytesAfterZero) {
    std::wstring text;
    const char block[] = {'A', '=', '1', '\0', 'x', 'y'};
    EXPECT_EQ(RemoteConfig::OnConfigData(const_cast<char*>(block), 1, sizeof block, &text), sizeof block);
    const char more[] = "\nB=2";
    RemoteConfig::OnConfigData(const_cast<char*>(more), 1, 4, &text);
    EXPECT_EQ(text, L"A=1\nB=2");
    EXPECT_EQ(RemoteConfig::OnConfigData(const_cast<char*>(more), 1, 4, nullptr), 0u);
}

TEST(RemoteConfigParse, KeyTexts) {
    EXPECT_STREQ(RemoteConfig::KeyText(RemoteConfigKey::ClientVersion), L"ClientVersion");
    EXPECT_STREQ(RemoteConfig::KeyText(RemoteConfigKey::ClientMiniUpdateVersion), L"ClientMiniUpdateVersion");
    EXPECT_STREQ(RemoteConfig::KeyText(RemoteConfigKey::EntryUrl), L"EntryUrl");
    EXPECT_STREQ(RemoteConfig::KeyText(RemoteConfigKey::ClientDownloadUrl), L"ClientDownloadUrl");
    EXPECT_STREQ(RemoteConfig::KeyText(RemoteConfigKey::ErrorReportUrl), L"ErrorReportUrl");
    EXPECT_STREQ(RemoteConfig::KeyText(RemoteConfigKey::LostRateReportUrl), L"LostRateReportUrl");
    EXPECT_STREQ(RemoteConfig::KeyText(RemoteConfigKey::CustomParameters), L"CustomParameters");
}
