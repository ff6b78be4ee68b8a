// Which documents may call the launcher, and which new windows leave for the
// system browser.
#include <gtest/gtest.h>

#include "web/page_policy.h"

namespace {

TEST(PagePolicy, Origins) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"http://127.0.0.1:8080/login/index.html?_t=1", L"http://127.0.0.1:8080"},
        {L"HTTP://LocalHost:8080", L"http://localhost:8080"},
        {L"http://localhost:80/x", L"http://localhost"},
        {L"https://example.com:443/x#y", L"https://example.com"},
        {L"https://example.com:0443/", L"https://example.com"},
        {L"https://example.com:8443/", L"https://example.com:8443"},
        {L"http://user:pw@example.com/", L"http://example.com"},
        {L"http://[::1]:81/", L"http://[::1]:81"},
        {L"http://example.com?q=http://other", L"http://example.com"},
        {L"http://example.com\\@evil.com/", L"http://example.com"},
        {L"file:///etc/hostname", L"file://"},
        {L"http://example.com:x/", L""},
        {L"http:///path", L""},
        {L"http:example.com", L""},
        {L"about:blank", L""},
        {L"data:text/html,<p>x", L""},
        {L"blob:http://example.com/1234", L""},
        {L"javascript:alert(1)", L""},
        {L"vmox-kx://login", L""},
        {L"/relative/path", L""},
        {L"", L""},
    };
    for (auto [url, origin] : cases) EXPECT_EQ(web::OriginOf(url), origin) << url;
}

TEST(PagePolicy, NewWindowsLeaveOnlyForWebAddressesAndOnlyFromTheUser) {
    const std::tuple<const wchar_t*, bool, bool> cases[] = {
        {L"https://example.com/help", true, true},
        {L"http://127.0.0.1:8080/x", true, true},
        {L"HTTPS://example.com/", true, true},
        {L"https://example.com/help", false, false},
        {L"file:///etc/hostname", true, false},
        {L"vmox-kx://login", true, false},
        {L"mailto:a@example.com", true, false},
        {L"javascript:alert(1)", true, false},
        {L"about:blank", true, false},
        {L"https://", true, false},
        {L"", true, false},
    };
    for (auto [url, gesture, opens] : cases) EXPECT_EQ(web::OpensInSystemBrowser(url, gesture), opens) << url << gesture;
}

TEST(PagePolicy, CallsOnlyWhileTheTopFrameShowsTheEntryOrigin) {
    struct Step {
        const char* what;  // "request", or "commit" of `url`
        const wchar_t* url;
        bool accepts;
    };
    const Step steps[] = {
        {"commit", L"about:blank", false},  // the empty first page, before any request
        {"request", L"", false},
        {"commit", L"about:blank", false},  // the empty page, committing late, is not the entry page
        // The entry address redirected to another origin: that is the one shown.
        {"commit", L"http://localhost:8080/login/index.html", true},
        {"commit", L"http://localhost:8080/login/next.html", true},
        {"commit", L"http://127.0.0.1:8080/login/index.html", false},
        {"commit", L"https://localhost:8080/login/", false},
        {"commit", L"http://localhost:8080/back", true},
        {"commit", L"about:blank", false},
    };
    web::PageTrust trust;
    EXPECT_FALSE(trust.AcceptsCalls());
    for (const Step& s : steps) {
        if (std::string(s.what) == "request") trust.EntryRequested();
        else trust.TopFrameCommitted(s.url);
        EXPECT_EQ(trust.AcceptsCalls(), s.accepts) << s.what << " " << s.url;
    }
    EXPECT_EQ(trust.entryOrigin(), L"http://localhost:8080");
}

TEST(PagePolicy, AnEntryWithoutAnOriginIsNeverTrusted) {
    web::PageTrust trust;
    trust.EntryRequested();
    trust.TopFrameCommitted(L"data:text/html,<script>1</script>");
    EXPECT_FALSE(trust.AcceptsCalls());
    trust.TopFrameCommitted(L"http://127.0.0.1/");
    EXPECT_FALSE(trust.AcceptsCalls());
}

}  // namespace
