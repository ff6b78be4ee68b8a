#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/image_button.h"
#include "ui/ui_post.h"

namespace {

TEST(UiPost, WorkerTasksQueueInOrderAndUiThreadTasksRunAtOnce) {
    std::mutex m;
    std::deque<ui::Task> queue;
    ui::InstallPoster([&](ui::Task t) {
        std::lock_guard<std::mutex> lock(m);
        queue.push_back(std::move(t));
    });
    std::vector<int> ran;
    ui::Post([&] { ran.push_back(0); });  // on the UI thread: at once
    EXPECT_EQ(ran, std::vector<int>{0});
    std::thread worker([&] {
        EXPECT_FALSE(ui::IsUiThread());
        for (int i = 1; i <= 3; ++i) ui::Post([&ran, i] { ran.push_back(i); });
        ui::Post([] { throw std::runtime_error("a task that fails stays inside the task"); });
    });
    worker.join();
    EXPECT_EQ(ran.size(), 1u);
    for (ui::Task& t : queue) t();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    ui::InstallPoster(nullptr);
}

// The window's teardown: tasks still queued and tasks posted afterwards, from
// any thread, never run; a new window's poster starts over.
TEST(UiPost, TasksAfterTheTeardownStartsAreDropped) {
    std::deque<ui::Task> queue;
    std::mutex m;
    auto poster = [&](ui::Task t) {
        std::lock_guard<std::mutex> lock(m);
        queue.push_back(std::move(t));
    };
    ui::InstallPoster(poster);
    std::vector<int> ran;
    std::thread([&] { ui::Post([&] { ran.push_back(1); }); }).join();  // queued before
    ui::StopPosting();
    std::thread([&] { ui::Post([&] { ran.push_back(2); }); }).join();  // posted after
    ui::Post([&] { ran.push_back(3); });                               // on the UI thread, after
    for (ui::Task& t : queue) t();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(queue.size(), 1u) << "a task posted after the teardown is not even queued";

    queue.clear();
    ui::InstallPoster(poster);
    std::thread([&] { ui::Post([&] { ran.push_back(4); }); }).join();
    for (ui::Task& t : queue) t();
    EXPECT_EQ(ran, std::vector<int>{4});
    ui::InstallPoster(nullptr);
}

TEST(ImageButton, StatesAndClickOnRelease) {
    using P = ui::ImageButton::Picture;
    ui::ImageButton b;
    int clicks = 0;
    b.onClick = [&] { ++clicks; };
    EXPECT_EQ(b.CurrentPicture(), P::Normal);
    EXPECT_TRUE(b.OnMouseMove());
    EXPECT_EQ(b.CurrentPicture(), P::Hover);
    EXPECT_FALSE(b.OnMouseMove());  // already hovering: no repaint
    b.OnButtonDown();
    EXPECT_EQ(b.CurrentPicture(), P::Pressed);
    EXPECT_FALSE(b.hover());
    EXPECT_FALSE(b.OnMouseMove());  // pressed: no hover
    b.OnMouseLeave();               // moved off while pressed
    EXPECT_EQ(clicks, 0);
    b.OnButtonUp();  // the release clicks wherever it happens
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(b.CurrentPicture(), P::Normal);
    b.SetDisabled(true);
    b.OnButtonDown();
    EXPECT_EQ(b.CurrentPicture(), P::Disabled);
}

}  // namespace
