// A main window that only records what the install sequence tells it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "install/install_port.h"

namespace testenv {

// Every callback is appended to one list under a mutex, so the install sequence may call it from
// its own threads while the test reads; InitWebBrowser is only counted and never enters the list.
class RecordingWindow : public IMainWindow {
public:
    struct Call {
        LauncherState state;
        int percent;
        std::wstring text;
    };

    void UpdateProgress(LauncherState state, int percent) override { Add({state, percent, L""}); }
    // Error calls carry percent 0 and the message; progress calls carry an empty text.
    void ToErrorState(const std::wstring& message) override { Add({LauncherState::Error, 0, message}); }
    void ToReadyState() override { Add({LauncherState::Ready, 0, L""}); }
    void InitWebBrowser() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++browserLoads_;
    }

    // Returns a copy, so the helpers below scan it without holding the lock.
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    int browserLoads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return browserLoads_;
    }
    // The percents shown in one state, in order.
    std::vector<int> Percents(LauncherState state) const {
        std::vector<int> out;
        for (const Call& c : calls()) {
            if (c.state == state) out.push_back(c.percent);
        }
        return out;
    }
    // The error texts, in order.
    std::vector<std::wstring> Errors() const {
        std::vector<std::wstring> out;
        for (const Call& c : calls()) {
            if (c.state == LauncherState::Error) out.push_back(c.text);
        }
        return out;
    }
    // Only the last recorded call counts: Ready followed by an error gives false, and no calls at
    // all gives false.
    bool IsReady() const {
        auto all = calls();
        return !all.empty() && all.back().state == LauncherState::Ready;
    }

private:
    void Add(Call call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    int browserLoads_ = 0;
};

}  // namespace testenv
