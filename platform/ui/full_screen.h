// Full screen for a top-level window. The window manager makes it so where
// it can; on an X display whose window manager cannot, or where none runs
// (a bare X server, as a karaoke box or a kiosk has), the window covers its
// monitor itself and gets its place and size back afterwards.
#pragma once

// GTK's own declaration, repeated to keep its headers out of this one.
// NOLINTNEXTLINE(bugprone-reserved-identifier,modernize-use-using)
typedef struct _GtkWidget GtkWidget;

namespace tovi::ui {

void SetFullScreen(GtkWidget* window, bool fullScreen);
// What was asked last, or what the window manager has done since (its own
// key for full screen, say).
bool IsFullScreen(GtkWidget* window);

}  // namespace tovi::ui
