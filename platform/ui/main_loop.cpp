/*
 * Wraps C++ callables in GLib sources: each is moved to the heap and travels as the source's data
 * pointer.
 */
#include "platform/ui/main_loop.h"

#include <glib.h>

#include <memory>

namespace tovi::ui {
namespace {

using Task = std::function<void()>;

gboolean RunTask(gpointer data) {
    // Takes ownership, so the task is freed after its single run; PostToMainLoop therefore passes
    // no destroy notifier.
    std::unique_ptr<Task> task(static_cast<Task*>(data));
    (*task)();
    return G_SOURCE_REMOVE;
}

using Tick = std::function<bool()>;

gboolean RunTick(gpointer data) {
    return (*static_cast<Tick*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void DeleteTick(gpointer data) {
    delete static_cast<Tick*>(data);
}

}  // namespace

void PostToMainLoop(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, RunTask, new Task(std::move(task)), nullptr);
}

unsigned AddTimer(unsigned periodMs, std::function<bool()> tick) {
    // DeleteTick frees the tick when the source goes, whether tick returned false or RemoveTimer
    // was called.
    return g_timeout_add_full(G_PRIORITY_DEFAULT, periodMs, RunTick, new Tick(std::move(tick)),
                              DeleteTick);
}

void RemoveTimer(unsigned id) {
    if (id != 0) g_source_remove(id);
}

}  // namespace tovi::ui
