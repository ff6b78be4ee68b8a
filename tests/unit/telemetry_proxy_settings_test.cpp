/*
 * Checks the proxy_settings helpers against tables of settings text: which proxy a scheme gets,
 * how a bypass list becomes a comma-separated no-proxy list, and what ForUrl returns for a URL.
 */
#include <gtest/gtest.h>

#include "telemetry/proxy_settings.h"

namespace {

// Scheme keys match in any case and a blank after ';' is allowed; an entry without '=' serves any
// scheme not named, and entries naming only other schemes give an empty proxy.
TEST(ProxySettings, ProxyForScheme) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* proxy;
    } cases[] = {
        {"", "http", ""},
        {"proxy:8080", "http", "proxy:8080"},
        {"proxy:8080", "https", "proxy:8080"},
        {"http=p1:80;https=p2:443", "http", "p1:80"},
        {"HTTP=p1:80; https=p2:443", "https", "p2:443"},
        {"ftp=p3:21;socks=p4:1080", "http", ""},
        {"https=p2:443;fallback:3128", "http", "fallback:3128"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proxy_settings::ProxyForScheme(c.text, c.scheme), c.proxy) << c.text << " " << c.scheme;
    }
}

TEST(ProxySettings, BypassListInLibcurlsForm) {
    struct Case {
        const char* text;
        const char* list;
    } cases[] = {
        {"", ""},
        {"intranet;10.1.2.3", "intranet,10.1.2.3"},
        {"*.corp.example;<local>", "corp.example,localhost,127.0.0.1,::1"},
        {"10.*; web*.corp ;host", "host"},
    };
    // Entries are trimmed; a leading '*.' is stripped, entries with any other wildcard are
    // dropped, and '<local>' expands to three loopback names.
    for (const Case& c : cases) EXPECT_EQ(proxy_settings::NoProxyList(c.text), c.list) << c.text;
}

TEST(ProxySettings, ForUrl) {
    auto none = proxy_settings::ForUrl("http://h/x", "", "ignored");
    EXPECT_FALSE(none.configured);

    auto http = proxy_settings::ForUrl("http://h/x", "http=p1:80;https=p2:443", "<local>");
    EXPECT_TRUE(http.configured);
    EXPECT_EQ(http.proxy, "p1:80");
    EXPECT_EQ(http.noProxy, "localhost,127.0.0.1,::1");

    // A proxy for other schemes only: this URL goes direct.
    auto direct = proxy_settings::ForUrl("HTTPS://h/x", "http=p1:80", "");
    EXPECT_TRUE(direct.configured);
    EXPECT_EQ(direct.proxy, "");
}

}  // namespace
