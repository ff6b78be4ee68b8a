#include "ui/ui_post.h"

#include <mutex>
#include <thread>

#include "app/format.h"
#include "app/logger.h"

namespace ui {

namespace {

struct PosterSlot {
    std::mutex mutex;
    Poster poster;
    std::thread::id uiThread;
    bool installed = false;
};

PosterSlot& Slot() {
    static PosterSlot slot;
    return slot;
}

// A task must never let an exception escape into the toolkit's loop.
void RunGuarded(const Task& task) {
    try {
        task();
    } catch (const std::exception& e) {
        LOG_ERROR_AS("ui::Post", Util::Format(L"task failed: %s", e.what()));
    } catch (...) {
        LOG_ERROR_AS("ui::Post", L"task failed");
    }
}

}  // namespace

void InstallPoster(Poster poster) {
    PosterSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.installed = static_cast<bool>(poster);
    slot.poster = std::move(poster);
    slot.uiThread = std::this_thread::get_id();
}

bool IsUiThread() {
    PosterSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return !slot.installed || slot.uiThread == std::this_thread::get_id();
}

void Post(Task task) {
    if (!task) return;
    Poster poster;
    {
        PosterSlot& slot = Slot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.installed && slot.uiThread != std::this_thread::get_id()) poster = slot.poster;
    }
    if (!poster) {
        RunGuarded(task);
        return;
    }
    poster([task = std::move(task)] { RunGuarded(task); });
}

}  // namespace ui
