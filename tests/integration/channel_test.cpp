// The demo channel answers as the launcher expects of a channel's services.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_env.h"

namespace {

// Checks over HTTP that the demo channel serves three things: a configuration whose URLs point
// back at its own base, a client archive that honours byte ranges, and report endpoints that
// answer 204 and log each request. Get makes one blocking libcurl GET and collects the result in a
// Reply. The DemoChannel fixture supplies the base URL that every test appends its path to, and
// fails each test when no channel is running.
struct Reply {
    long status = 0;
    std::string body;
    CURLcode result = CURLE_OK;
};

// The libcurl write callback appends each chunk to the std::string given as WRITEDATA; returning
// size*count tells libcurl every byte was taken, and anything less would abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Reply.status stays 0 when no response arrived, and result then holds the libcurl error; range is
// a libcurl byte-range spec such as "100-", meaning from byte 100 to the end.
Reply Get(const std::string& url, const char* range = nullptr) {
    Reply r;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Stops libcurl from using signals for its timeouts, which a process with several threads
    // needs.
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
    // EntryUrl must start with this channel's own base, so the launcher is sent back to the same
    // server.
    EXPECT_NE(r.body.find("EntryUrl=" + base_ + "/login/"), std::string::npos) << r.body;
    // The download URL keeps its {ditch_name} and {version} placeholders for the client to fill
    // in.
    EXPECT_NE(r.body.find("ClientDownloadUrl=" + base_ + "/client/{ditch_name}/vmox-{version}.zip"),
              std::string::npos);
}

TEST_F(DemoChannel, AnswersARangeRequestWith206) {
    const std::string archive = base_ + "/client/kx/vmox-1.0.0.1.zip";
    Reply whole = Get(archive);
    ASSERT_EQ(whole.status, 200);
    // More than 100 bytes, so the ranged request below asks for a non-empty tail.
    ASSERT_GT(whole.body.size(), 100u);
    EXPECT_EQ(whole.body.substr(0, 2), "PK");

    // A 206 whose body equals whole.body.substr(100) shows the server cut exactly at byte 100.
    Reply tail = Get(archive, "100-");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, whole.body.substr(100));
}

TEST_F(DemoChannel, ReportEndpointsAnswer204AndLandInTheAccessLog) {
    // An id of this run's own, so that no earlier run's line can answer.
    const std::string query = "/report/event?client_uid=probe-" +
                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                              "&ditch_name=kx";
    Reply r = Get(base_ + query);
    EXPECT_EQ(r.status, 204);
    // The server writes its log line once the answer has gone: wait for it.
    const std::string line = "GET " + query;
    auto logged = [&] {
        return testenv::ReadFile(testenv::ChannelDir() / "logs" / "access.log").find(line) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 20 ms for up to 30 s; the logged() check after the loop decides the result, so a
    // line written at the deadline still passes.
    while (!logged() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(logged());
}

}  // namespace
