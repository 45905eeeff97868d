/*
 * Shows the named "wait" cursor on a realized widget's GdkWindow and puts the former one back on
 * destruction; it does nothing when there is no such window.
 */
#include "app/wait_cursor.h"

namespace tovi {

WaitCursor::WaitCursor(GtkWidget* window) {
    if (!window || !gtk_widget_get_realized(window)) return;
    window_ = gtk_widget_get_window(window);
    if (!window_) return;
    g_object_ref(window_);
    previous_ = gdk_window_get_cursor(window_);
    if (previous_) g_object_ref(previous_);
    GdkCursor* busy = gdk_cursor_new_from_name(gdk_window_get_display(window_), "wait");
    gdk_window_set_cursor(window_, busy);
    if (busy) g_object_unref(busy);
    // Sends the change out now, since the main loop may not turn during the work.
    gdk_display_flush(gdk_window_get_display(window_));
}

WaitCursor::~WaitCursor() {
    if (!window_) return;
    gdk_window_set_cursor(window_, previous_);
    if (previous_) g_object_unref(previous_);
    g_object_unref(window_);
}

}  // namespace tovi
