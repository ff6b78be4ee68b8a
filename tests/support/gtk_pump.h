// Running the GTK main loop from a test, for a while or until a condition
// holds. Header only: just the GTK tests include it.
#pragma once

#include <gdk/gdk.h>
#include <glib.h>

#include <chrono>
#include <thread>

namespace testenv {

// Dispatches whatever the main loop has pending, then asks done(); repeats
// until done() holds or `milliseconds` have passed, and returns done()'s last
// answer. The X server has answered every request sent so far on return.
template <typename Pred>
bool PumpUntil(Pred done, int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) break;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    return done();
}

// Runs the main loop for `milliseconds`.
inline void Pump(int milliseconds) {
    PumpUntil([] { return false; }, milliseconds);
}

}  // namespace testenv
