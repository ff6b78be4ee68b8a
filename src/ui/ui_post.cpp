#include "ui/ui_post.h"

#include <cstdint>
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
    bool stopped = false;
    uint64_t run = 0;  // counts InstallPoster calls; a queued task runs only in its own run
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
    slot.stopped = false;
    ++slot.run;
}

void StopPosting() {
    PosterSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.stopped = true;
}

namespace {

// A queued task still belongs to a window that is there.
bool StillLive(uint64_t run) {
    PosterSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return !slot.stopped && slot.run == run;
}

}  // namespace

bool IsUiThread() {
    PosterSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return !slot.installed || slot.uiThread == std::this_thread::get_id();
}

void Post(Task task) {
    if (!task) return;
    Poster poster;
    uint64_t run = 0;
    {
        PosterSlot& slot = Slot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.stopped) return;  // the window is going away
        if (slot.installed && slot.uiThread != std::this_thread::get_id()) poster = slot.poster;
        run = slot.run;
    }
    if (!poster) {
        RunGuarded(task);
        return;
    }
    poster([task = std::move(task), run] {
        if (StillLive(run)) RunGuarded(task);
    });
}

}  // namespace ui
