// Running work on the GTK main loop from any thread.
#pragma once

#include <functional>

namespace tovi::ui {

// Queues `task` to run once on the thread that runs the GTK main loop.
// Safe to call from any thread; never blocks.
void PostToMainLoop(std::function<void()> task);

// A repeating timer on the main loop; `tick` returns false to end it.
// Returns the source id (0 never names a timer).
unsigned AddTimer(unsigned periodMs, std::function<bool()> tick);
void RemoveTimer(unsigned id);

}  // namespace tovi::ui
