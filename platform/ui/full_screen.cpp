/*
 * Switches a window in and out of full screen by one of two routes: a request to the window
 * manager, or moving and resizing the window over its monitor. A small state record hangs on the
 * window itself and is made at the first call of either public function. It holds the answer
 * IsFullScreen gives; both SetFullScreen and the window-state signal write it.
 */
#include "platform/ui/full_screen.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace tovi::ui {
namespace {

struct FullScreenState {
    bool wanted = false;
    bool covering = false;                    // we cover the monitor ourselves
    int x = 0, y = 0, width = 0, height = 0;  // the place to return to
};

// Follows changes the window manager makes by itself. They are ignored while we cover the monitor,
// and changes of other state bits, such as maximising, leave the wish alone.
gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* state = static_cast<FullScreenState*>(data);
    if (!state->covering && (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN))
        state->wanted = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

FullScreenState* StateOf(GtkWidget* window) {
    static const char* const kKey = "tovi-full-screen";
    auto* state = static_cast<FullScreenState*>(g_object_get_data(G_OBJECT(window), kKey));
    if (state) return state;
    state = new FullScreenState;
    // GObject frees the state together with the window, so nothing else may delete it.
    g_object_set_data_full(G_OBJECT(window), kKey, state,
                           [](gpointer p) { delete static_cast<FullScreenState*>(p); });
    g_signal_connect(window, "window-state-event", G_CALLBACK(OnWindowState), state);
    return state;
}

bool WindowManagerDoesFullScreen(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GDK_IS_X11_SCREEN(screen))
        return gdk_x11_screen_supports_net_wm_hint(
                   screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")) != FALSE;
#else
    (void)window;
#endif
    return true;
}

GdkRectangle MonitorArea(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkWindow* own = gtk_widget_get_window(window);
    GdkMonitor* monitor = own ? gdk_display_get_monitor_at_window(display, own) : nullptr;
    // An unrealised window has no GdkWindow, and a display need not have a primary monitor. With
    // no monitor at all the area stays 0 by 0, which SetFullScreen refuses.
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    return area;
}

}  // namespace

void SetFullScreen(GtkWidget* window, bool fullScreen) {
    if (!window || !GTK_IS_WINDOW(window)) return;
    FullScreenState* state = StateOf(window);
    if (state->wanted == fullScreen) return;
    GtkWindow* top = GTK_WINDOW(window);
    // While covering, leaving takes the second route even if a capable window manager has started
    // since, for only that route puts back the saved place.
    if (!state->covering && WindowManagerDoesFullScreen(window)) {
        state->wanted = fullScreen;
        if (fullScreen)
            gtk_window_fullscreen(top);
        else
            gtk_window_unfullscreen(top);
        return;
    }
    if (fullScreen) {
        const GdkRectangle area = MonitorArea(window);
        // Returns before wanted changes, so a later call can try again.
        if (area.width <= 0 || area.height <= 0) return;
        state->wanted = true;
        // Read before the move and resize below, which would lose the place to return to.
        gtk_window_get_position(top, &state->x, &state->y);
        gtk_window_get_size(top, &state->width, &state->height);
        state->covering = true;
        gtk_window_move(top, area.x, area.y);
        gtk_window_resize(top, area.width, area.height);
    } else {
        state->wanted = false;
        state->covering = false;
        gtk_window_move(top, state->x, state->y);
        gtk_window_resize(top, state->width, state->height);
    }
}

bool IsFullScreen(GtkWidget* window) {
    if (!window || !GTK_IS_WINDOW(window)) return false;
    return StateOf(window)->wanted;
}

}  // namespace tovi::ui
