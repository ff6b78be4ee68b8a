// The UI thread's loop for one test: tasks posted from any thread queue here
// and run, in order, on the thread that pumps.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "ui/ui_post.h"

namespace testenv {

class UiLoop {
public:
    UiLoop() {
        ui::InstallPoster([this](ui::Task task) {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
            wake_.notify_one();
        });
    }
    ~UiLoop() { ui::InstallPoster(nullptr); }
    UiLoop(const UiLoop&) = delete;
    UiLoop& operator=(const UiLoop&) = delete;

    // Runs posted tasks until `done` holds, or the time is up (false then).
    // `done` is asked after each task and at least every 20 ms, so it may
    // also wait for something outside the loop.
    template <typename Done>
    bool RunUntil(Done done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            ui::Task task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                const auto until = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
                if (!wake_.wait_until(lock, until, [this] { return !tasks_.empty(); })) {
                    if (std::chrono::steady_clock::now() >= end) return false;
                    continue;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<ui::Task> tasks_;
};

}  // namespace testenv
