// The window comes before the page: the GTK view makes its page (and so
// starts WebKit) only once its first frame has been presented. An address or
// a hide order that reaches the view before then is carried out when the
// page is made.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "e2e/x_display.h"
#include "os/text.h"
#include "support/gtk_pump.h"
#include "support/test_env.h"
#include "ui/gtk/main_window.h"
#include "ui/main_dialog.h"
#include "web/gtk/browser_view.h"

namespace {

using testenv::PumpUntil;

class WindowFirst : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new e2e::XServer();
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", server_->display().c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    static void TearDownTestSuite() { delete server_; }

    void SetUp() override {
        services_.executablePath = [] { return std::wstring(L"/opt/vmox"); };
        services_.browserStarted = [this] { ++browserStarts_; };
        model_ = std::make_unique<ui::CMainDialog>(&view_, services_);
        view_.Attach(model_.get());
        gtk_widget_realize(view_.window());
    }
    void TearDown() override { view_.Destroy(); }

    // Composes the first frame, but the window is not on the screen yet.
    void InitWithoutShowing() {
        model_->OnInitDialog();
        PumpUntil([] { return false; }, 300);
    }
    bool ShowAndWaitForPage() {
        gtk_widget_show(view_.window());
        return PumpUntil([this] { return view_.browser() != nullptr; }, 15000);
    }

    static e2e::XServer* server_;
    ui::gtk::MainWindow view_;
    ui::MainDialogServices services_;
    std::unique_ptr<ui::CMainDialog> model_;
    int browserStarts_ = 0;
};
e2e::XServer* WindowFirst::server_ = nullptr;

TEST_F(WindowFirst, ThePageFollowsTheFirstFrameAndLoadsTheAddressThatCameFirst) {
    const std::string url = testenv::ChannelBaseUrl() + "/login/index.html";
    ASSERT_NE(url, "/login/index.html") << "no demo channel";
    view_.LoadPage(os::FromUtf8(url));
    InitWithoutShowing();
    // No frame on the screen: no page, no engine.
    EXPECT_EQ(view_.browser(), nullptr);
    EXPECT_EQ(browserStarts_, 0);

    ASSERT_TRUE(ShowAndWaitForPage());
    EXPECT_NE(view_.face(), nullptr);
    EXPECT_EQ(browserStarts_, 1);
    GtkWidget* page = view_.browser()->widget();
    EXPECT_TRUE(gtk_widget_get_visible(page));
    EXPECT_TRUE(PumpUntil(
        [&] {
            const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(page));
            return uri && url == uri;
        },
        20000));
}

TEST_F(WindowFirst, APageHiddenBeforeItIsMadeStaysHidden) {
    view_.LoadPage(L"about:blank");
    view_.HidePage();
    InitWithoutShowing();
    ASSERT_TRUE(ShowAndWaitForPage());
    EXPECT_FALSE(gtk_widget_get_visible(view_.browser()->widget()));
    // A later address does not bring it back.
    view_.LoadPage(L"about:blank");
    PumpUntil([] { return false; }, 200);
    EXPECT_FALSE(gtk_widget_get_visible(view_.browser()->widget()));
}

}  // namespace
