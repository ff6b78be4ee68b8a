// The demo channel answers as the launcher expects of a channel's services.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/test_env.h"

namespace {

struct Reply {
    long status = 0;
    std::string body;
    CURLcode result = CURLE_OK;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

Reply Get(const std::string& url, const char* range = nullptr) {
    Reply r;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    if (range) curl_easy_setopt(curl, CURLOPT_RANGE, range);
    r.result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(curl);
    return r;
}

class DemoChannel : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = testenv::ChannelBaseUrl();
        ASSERT_FALSE(base_.empty()) << "the demo channel is not running";
    }
    std::string base_;
};

TEST_F(DemoChannel, ServesTheConfigurationPointingBackAtItself) {
    Reply r = Get(base_ + "/api/marel/ditches/sondrelt/kx/client_config_kx.php?launcher_id=30756&_t=1");
    ASSERT_EQ(r.result, CURLE_OK);
    EXPECT_EQ(r.status, 200);
    for (const char* key : {"ClientVersion=", "ClientMiniUpdateVersion=", "EntryUrl=" , "ClientDownloadUrl=",
                            "ErrorReportUrl=", "LostRateReportUrl=", "CustomParameters="}) {
        EXPECT_NE(r.body.find(key), std::string::npos) << key;
    }
    EXPECT_NE(r.body.find("EntryUrl=" + base_ + "/login/"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("ClientDownloadUrl=" + base_ + "/client/{ditch_name}/vmox-{version}.zip"),
              std::string::npos);
}

TEST_F(DemoChannel, AnswersARangeRequestWith206) {
    const std::string archive = base_ + "/client/kx/vmox-1.0.0.1.zip";
    Reply whole = Get(archive);
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.body.size(), 100u);
    EXPECT_EQ(whole.body.substr(0, 2), "PK");

    Reply tail = Get(archive, "100-");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, whole.body.substr(100));
}

TEST_F(DemoChannel, ReportEndpointsAnswer204AndLandInTheAccessLog) {
    Reply r = Get(base_ + "/report/event?client_uid=probe-4711&ditch_name=kx");
    EXPECT_EQ(r.status, 204);
    std::string log = testenv::ReadFile(testenv::ChannelDir() / "logs" / "access.log");
    EXPECT_NE(log.find("GET /report/event?client_uid=probe-4711&ditch_name=kx"), std::string::npos);
}

}  // namespace
