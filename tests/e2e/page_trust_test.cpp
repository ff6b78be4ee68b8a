// What the login page may do beyond its own view, on the real engine: only
// the entry page's origin (as shown, after redirects) reaches the launcher,
// a frame of another origin gets nowhere, new windows leave for the system
// browser only when the player clicked an http or https link, and script
// dialogs become the launcher's own box. Pages of another origin come from
// the demo channel under the name "localhost".
#include <unistd.h>

#include <algorithm>

#include "e2e/browser_page_fixture.h"

namespace {

using e2e::BrowserPage;
namespace fs = std::filesystem;

// Pages served by the demo channel for one test, removed afterwards.
class ChannelPages {
public:
    ChannelPages() : rel_("login/e2e-pages-" + std::to_string(getpid())) {}
    ~ChannelPages() {
        std::error_code ec;
        fs::remove_all(testenv::ChannelDir() / "www" / rel_, ec);
    }
    // Writes the page; "@OTHER@" in it stands for the same folder under the
    // other origin, "@HERE@" for this one.
    std::string Put(const std::string& name, std::string html) const {
        Replace(html, "@OTHER@", Url(name, true).substr(0, Url(name, true).rfind('/')));
        Replace(html, "@HERE@", Url(name, false).substr(0, Url(name, false).rfind('/')));
        testenv::WriteFile(testenv::ChannelDir() / "www" / rel_ / name, html);
        return Url(name, false);
    }
    // The page's address: on 127.0.0.1, or under the name "localhost".
    std::string Url(const std::string& name, bool other) const {
        std::string base = testenv::ChannelBaseUrl();
        if (other) base.replace(base.find("127.0.0.1"), 9, "localhost");
        return base + "/" + rel_ + "/" + name;
    }
    // An address on 127.0.0.1 that the channel redirects to the page under "localhost".
    std::string RedirectedUrl(const std::string& name) const {
        return testenv::ChannelBaseUrl() + "/fault/to-localhost/" + rel_ + "/" + name;
    }

private:
    static void Replace(std::string& text, const std::string& what, const std::string& with) {
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
    }
    std::string rel_;
};

const char kSend[] = "<script>function send(m, p) { window.external.JavascriptToCsharp(m, p); }</script>\n";

TEST_F(BrowserPage, AFrameOfAnotherOriginGetsNowhere) {
    ASSERT_FALSE(testenv::ChannelBaseUrl().empty()) << "no demo channel";
    ChannelPages pages;
    // The third party tries every way it might reach the launcher, then tells
    // the top page what it found.
    pages.Put("frame.html", R"(<!DOCTYPE html><html><body><script>
var saw = [], call = '["LoginResult","true|frame"]';
saw.push(typeof (window.external && window.external.JavascriptToCsharp));
var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vmoxBridge;
saw.push(typeof h);
try { h.postMessage(["LoginResult", "true|frame"]); } catch (e) {}
document.dispatchEvent(new CustomEvent("vmox-bridge-call", {detail: call}));
try { parent.document.dispatchEvent(new CustomEvent("vmox-bridge-call", {detail: call})); saw.push("parent open"); }
catch (e) { saw.push("parent closed"); }
try { parent.external.JavascriptToCsharp("LoginResult", "true|frame"); saw.push("external open"); }
catch (e) { saw.push("external closed"); }
parent.postMessage(saw.join(","), "*");
</script></body></html>)");
    const std::string top = pages.Put("top.html", std::string("<!DOCTYPE html><html><body>") + kSend + R"(
<script>
window.addEventListener("message", function (e) { send("frameSaw", String(e.data)); });
send("top", location.origin);
</script><iframe src="@OTHER@/frame.html"></iframe></body></html>)");

    Load(top);
    ASSERT_TRUE(PumpUntil([this] { return !CallsOf("frameSaw").empty(); }, 20000)) << "the frame never reported";
    Pump(500);
    EXPECT_EQ(CallsOf("frameSaw"), std::vector<std::string>{"undefined,undefined,parent closed,external closed"});
    EXPECT_EQ(CallsOf("top"), std::vector<std::string>{testenv::ChannelBaseUrl()});
    EXPECT_TRUE(CallsOf("LoginResult").empty());
    EXPECT_EQ(browser_->trust().entryOrigin(), os::FromUtf8(testenv::ChannelBaseUrl()));
}

TEST_F(BrowserPage, CallsFollowTheOriginShownAfterRedirects) {
    ASSERT_FALSE(testenv::ChannelBaseUrl().empty()) << "no demo channel";
    ChannelPages pages;
    // The entry address redirects to "localhost": that is the page shown, and
    // the one trusted. When the page then moves on to 127.0.0.1 (the address
    // first asked for, but another origin), its calls stop.
    pages.Put("other.html", std::string("<!DOCTYPE html><html><body>") + kSend +
                                "<script>send(\"other\", location.origin);</script></body></html>");
    pages.Put("moved.html", std::string("<!DOCTYPE html><html><body>") + kSend + R"(<script>
send("moved", location.origin);
setTimeout(function () { location.href = ")" + pages.Url("other.html", false) + R"("; }, 200);
</script></body></html>)");

    const size_t logStart = LogText().size();
    Load(pages.RedirectedUrl("moved.html"));
    ASSERT_TRUE(PumpUntil([&] { return LogText().find("page call dropped", logStart) != std::string::npos; }, 20000));
    Pump(300);
    std::string localhost = testenv::ChannelBaseUrl();
    localhost.replace(localhost.find("127.0.0.1"), 9, "localhost");
    EXPECT_EQ(CallsOf("moved"), std::vector<std::string>{localhost});
    EXPECT_TRUE(CallsOf("other").empty());
    EXPECT_NE(LogText().find("page call dropped: the page shows " + testenv::ChannelBaseUrl() + ",", logStart),
              std::string::npos);
}

TEST_F(BrowserPage, NewWindowsLeaveOnlyWhenThePlayerClickedAWebAddress) {
    ASSERT_TRUE(PumpUntil([this] { return shown_; }, 20000));
    std::filesystem::remove(xdg_->path() / "opened.txt");
    const size_t logStart = LogText().size();
    testenv::WriteFile(dir_.path() / "popups.html", std::string(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
a, button { position: absolute; top: 0; width: 180px; height: 100px; display: block; }
</style></head><body style="margin:0">
<a id="help" href="https://example.com/help" target="_blank" style="left:0">help</a>
<a id="file" href="file:///etc/hostname" target="_blank" style="left:200px">file</a>
<a id="custom" href="vmox-kx://login" target="_blank" style="left:400px">custom</a>
<button id="open" style="left:0; top:150px">open</button>
)") + kSend + R"(<script>
document.getElementById("open").onclick = function () { window.open("https://example.com/opened"); };
setTimeout(function () {
  document.getElementById("help").click();
  var a = window.open("https://example.com/auto");
  var b = window.open("file:///etc/hostname");
  send("scripted", String(!a && !b));
}, 300);
</script></body></html>)");
    Open("popups.html");
    ASSERT_TRUE(PumpUntil([this] { return !CallsOf("scripted").empty(); }, 20000));
    EXPECT_EQ(CallsOf("scripted"), std::vector<std::string>{"true"}) << "the view opened a window itself";
    for (auto [x, y] : {std::pair{90, 50}, {290, 50}, {490, 50}, {90, 200}}) Click(x, y);

    PumpUntil([this] { return OpenedUrls().size() >= 2; }, 10000);
    Pump(1500);  // anything handed over late would show now
    EXPECT_EQ(OpenedUrls(), (std::vector<std::string>{"https://example.com/help", "https://example.com/opened"}));
    // One line for each window that was dropped.
    const std::string log = LogText().substr(logStart);
    size_t dropped = 0;
    for (size_t at = log.find("new window dropped"); at != std::string::npos; at = log.find("new window dropped", at + 1))
        ++dropped;
    EXPECT_EQ(dropped, 5u) << log;
    EXPECT_NE(log.find("new window dropped: file://, not a web address"), std::string::npos) << log;
    EXPECT_NE(log.find("new window dropped: vmox-kx:, not a web address"), std::string::npos) << log;
    EXPECT_NE(log.find("new window dropped: https://example.com, not opened by the player"), std::string::npos) << log;
    EXPECT_EQ(log.find("/auto"), std::string::npos) << "a dropped address is not written whole";
}

TEST_F(BrowserPage, ScriptDialogsBecomeTheLaunchersBox) {
    ASSERT_TRUE(PumpUntil([this] { return shown_; }, 20000));
    testenv::WriteFile(dir_.path() / "left.html", std::string(kSend) + "<script>send(\"left\", \"1\");</script>");
    testenv::WriteFile(dir_.path() / "dialogs.html", std::string(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="margin:0">
<button id="leave" style="position:absolute; left:0; top:0; width:300px; height:150px">leave</button>
)") + kSend + R"(<script>
window.addEventListener("beforeunload", function (e) { e.preventDefault(); e.returnValue = "stay?"; });
document.getElementById("leave").onclick = function () { location.href = "left.html"; };
setTimeout(function () {
  alert("密码错误");
  send("confirm", String(confirm("确定吗?")));
  send("confirm", String(confirm("确定吗?")));
  send("prompt", String(prompt("名字?", "demo")));
  send("prompt", String(prompt("名字?", "demo")));
  send("asked", "1");
}, 300);
</script></body></html>)");

    BoxAnswerer answers({GTK_RESPONSE_OK, GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL,
                         GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK});
    Open("dialogs.html");
    ASSERT_TRUE(PumpUntil([this] { return !CallsOf("asked").empty(); }, 20000));
    EXPECT_EQ(CallsOf("confirm"), (std::vector<std::string>{"true", "false"}));
    EXPECT_EQ(CallsOf("prompt"), (std::vector<std::string>{"demo", "null"}));

    // Leaving the page (after the player used it): the question refused keeps
    // the page, accepted lets it go.
    Click(150, 75);
    ASSERT_TRUE(PumpUntil([&] { return answers.seen().size() >= 6; }, 10000)) << "no leave-page question";
    Pump(500);
    EXPECT_TRUE(CallsOf("left").empty());
    Click(150, 75);
    ASSERT_TRUE(PumpUntil([this] { return !CallsOf("left").empty(); }, 10000));

    ASSERT_EQ(answers.seen().size(), 7u);
    const std::vector<std::string> texts = {"密码错误", "确定吗?", "确定吗?", "名字?", "名字?"};
    for (size_t i = 0; i < answers.seen().size(); ++i) {
        const auto& box = answers.seen()[i];
        EXPECT_EQ(box.title, "提示") << i;
        EXPECT_EQ(box.type, GTK_MESSAGE_ERROR) << i;
        EXPECT_EQ(box.hasCancel, i > 0) << i;  // only the alert has a single OK
        if (i < texts.size()) EXPECT_EQ(box.text, texts[i]) << i;
    }
}

}  // namespace
