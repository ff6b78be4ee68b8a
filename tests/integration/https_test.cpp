// The configuration and the archive over https, against the demo channel's
// TLS servers: trusted only through the run's throwaway authority (a
// development build's VMOX_CA_FILE), refused for an unknown authority or
// another host name, and never followed from https down to http.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "integration/install_fixture.h"

using namespace install_test;

namespace {

bool UnderWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

enum class Server { Http, Https, WrongHost, Untrusted };

struct Row {
    const char* name;
    Server config;
    Server archive;
    bool authorityTrusted;
    std::vector<std::wstring> errors;
};

class HttpsRun : public InstallRun {
protected:
    void SetUp() override {
        InstallRun::SetUp();
        if (HasFatalFailure()) return;
        https_ = ChannelUrl("https_url");
        ASSERT_FALSE(https_.empty()) << "the demo channel serves no https";
    }
    void TearDown() override {
        testenv::SetEnv("VMOX_CA_FILE", "");
        InstallRun::TearDown();
    }

    static std::string ChannelUrl(const char* file) {
        std::string url = testenv::ReadFile(testenv::ChannelDir() / file);
        while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
        return url;
    }
    std::string Base(Server server) const {
        switch (server) {
            case Server::Http: return base_;
            case Server::Https: return https_;
            case Server::WrongHost: return ChannelUrl("https_wrong_host_url");
            case Server::Untrusted: return ChannelUrl("https_untrusted_url");
        }
        return {};
    }
    void TrustTheAuthority(bool trusted) {
        testenv::SetEnv("VMOX_CA_FILE", trusted ? (testenv::ChannelDir() / "tls" / "ca.pem").string() : "");
    }
    // Points the launcher at the document on `server`.
    void UseConfigOn(Server server) {
        remote().SetRemoteConfigUrl(os::FromUtf8(Base(server) + SitePath() + "/config.txt"));
    }

    // Bytes in the archive file (0 when there is none).
    uintmax_t ArchiveBytes() const {
        std::error_code ec;
        uintmax_t size = std::filesystem::file_size(install_ / "vmox.zip", ec);
        return ec ? 0 : size;
    }

    std::string https_;
};

class HttpsTable : public HttpsRun, public ::testing::WithParamInterface<Row> {};

const Row kRows[] = {
    {"trusted authority: configuration and archive over https", Server::Https, Server::Https, true, {}},
    {"no test authority: the system store does not know it", Server::Https, Server::Https, false, {kError102}},
    {"configuration from an unknown authority", Server::Untrusted, Server::Https, true, {kError102}},
    {"configuration with another host's certificate", Server::WrongHost, Server::Https, true, {kError102}},
    {"archive from an unknown authority", Server::Http, Server::Untrusted, true, {kError104, kError103}},
    {"archive with another host's certificate", Server::Http, Server::WrongHost, true, {kError104, kError103}},
};

}  // namespace

TEST_P(HttpsTable, Outcome) {
    const Row& row = GetParam();
    if (!row.authorityTrusted && UnderWine()) {
        // libcurl leaves the check against the system's store to Schannel,
        // and Wine's Schannel checks nothing: there every certificate passes.
        // With a CA file libcurl checks the chain and the name itself, which
        // the other rows cover under Wine too.
        GTEST_SKIP() << "Wine's Schannel does not check certificates against the system store";
    }
    const std::string archive = GameArchive("1.0.0.9", 256 * 1024);
    PublishArchive(archive);
    PublishConfig(Config(Base(row.archive) + SitePath() + "/game-{version}.zip"));
    UseConfigOn(row.config);
    TrustTheAuthority(row.authorityTrusted);

    auto& window = Run();
    EXPECT_EQ(window.Errors(), row.errors) << row.name;
    if (row.errors.empty()) {
        EXPECT_TRUE(window.IsReady()) << row.name;
        EXPECT_EQ(InstalledReadme(), "client 1.0.0.9") << row.name;
        EXPECT_EQ(InstalledVersionFile(), "1.0.0.9") << row.name;
        return;
    }
    // Nothing from a server that was not trusted lands on disk.
    EXPECT_EQ(ArchiveBytes(), 0u) << row.name;
    EXPECT_TRUE(InstalledVersionFile().empty()) << row.name;
    EXPECT_TRUE(InstalledReadme().empty()) << row.name;
    EXPECT_EQ(BreakPointValue("offset"), "0") << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, HttpsTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return "row" + std::to_string(info.index); });

// A redirect from https to plain http would hand the archive to anyone on
// the way: the download refuses to follow it.
TEST_F(HttpsRun, RedirectFromHttpsToHttpIsRefused) {
    testenv::WriteFile(testenv::ChannelDir() / "www" / "client" / unique_ / "game.zip", GameArchive("1.0.0.9"));
    PublishConfig(Config(https_ + "/fault/to-http/" + unique_ + "/game.zip"));
    UseConfigOn(Server::Https);
    TrustTheAuthority(true);

    auto& window = Run();
    EXPECT_EQ(window.Errors(), (std::vector<std::wstring>{kError104, kError103}));
    EXPECT_EQ(Statuses("/fault/to-http/" + unique_ + "/game.zip"), std::vector<int>{302});
    // The plain http address was never asked.
    EXPECT_TRUE(Statuses("/client/" + unique_ + "/game.zip").empty());
    EXPECT_EQ(ArchiveBytes(), 0u);
    EXPECT_TRUE(InstalledVersionFile().empty());
}

// The same for the configuration: a document reached only by stepping down
// to http is never fetched.
TEST_F(HttpsRun, ConfigurationRedirectFromHttpsToHttpIsRefused) {
    testenv::WriteFile(testenv::ChannelDir() / "www" / "client" / unique_ / "config.txt", Config(base_ + "/none.zip"));
    remote().SetRemoteConfigUrl(os::FromUtf8(https_ + "/fault/to-http/" + unique_ + "/config.txt"));
    TrustTheAuthority(true);

    auto& window = Run();
    EXPECT_EQ(window.Errors(), std::vector<std::wstring>{kError102});
    EXPECT_EQ(window.browserLoads(), 0);
    EXPECT_EQ(Statuses("/fault/to-http/" + unique_ + "/config.txt"), std::vector<int>{302});
    EXPECT_TRUE(Statuses("/client/" + unique_ + "/config.txt").empty());
}
