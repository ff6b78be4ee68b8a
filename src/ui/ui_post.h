// Hands work to the UI thread. The install worker never touches a widget:
// every state change it makes reaches the window through Post.
//
// The toolkit view installs the poster once, on the UI thread, before the
// worker starts. Post keeps the order of the tasks; called on the UI thread
// (or before any poster exists) it runs the task at once. When the window's
// teardown starts, StopPosting makes every later task, and every task still
// queued, a no-op: nothing runs against a window that is going away.
#pragma once

#include <functional>

namespace ui {

using Task = std::function<void()>;
// Queues a task for the UI thread's loop (g_idle_add, PostMessage, ...).
using Poster = std::function<void(Task)>;

// Records the calling thread as the UI thread and routes later posts
// through `poster`. An empty poster removes it again.
void InstallPoster(Poster poster);

// True on the thread that installed the poster (and when none is installed).
bool IsUiThread();

void Post(Task task);

// The window's teardown has started: tasks posted from now on, from any
// thread, are dropped, and tasks already queued are dropped when their turn
// comes. A later InstallPoster starts a new run.
void StopPosting();

}  // namespace ui
