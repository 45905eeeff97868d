// Driving the toolkit from outside the program's own main loop: what the
// window tests need to run GTK on their own display, let events through,
// read back what a window shows and work a dialog's controls. Keeps GTK
// itself inside this folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// GTK's own declaration, repeated to keep its headers out of this one.
// NOLINTNEXTLINE(bugprone-reserved-identifier,modernize-use-using)
typedef struct _GtkWidget GtkWidget;

namespace tovi::ui {

// Opens the display GTK is told to use; false with the reason when it cannot.
bool InitToolkit(std::string* problem);

// Lets pending events through until `done` or `limitMs` has passed.
void PumpEventsUntil(const std::function<bool()>& done, int limitMs);
void PumpEventsFor(int ms);

// What a widget shows on the screen: 8-bit RGB, row by row.
struct Snapshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* Pixel(int x, int y) const {
        return &rgb[(static_cast<size_t>(y) * width + x) * 3];
    }
};

// Waits for `widget` to be on screen, then reads `width` × `height` pixels
// from its top left; none when they cannot be read.
std::optional<Snapshot> CaptureWidget(GtkWidget* widget, int width, int height);
bool SavePng(const Snapshot& snapshot, const std::string& path);
// What the screen shows over `widget`, from its top left: its popups
// (an open menu) too.
std::optional<Snapshot> CaptureScreenAt(GtkWidget* widget, int width, int height);

// Asks for a top-level window of `width` × `height` (as dragging its edge
// would), and the size a widget has been given.
void ResizeWindow(GtkWidget* window, int width, int height);
void AllocatedSize(GtkWidget* widget, int& width, int& height);

// A key press delivered to a top-level window as the keyboard would.
void SendKey(GtkWidget* window, unsigned keyValue, unsigned modifiers = 0);

// The labels of a window's menus: each title of the menu bar, then its
// items' (separators left out).
std::vector<std::string> MenuLabels(GtkWidget* window);
// Drops down the menu bar's `index`-th menu; false when it did not show.
bool OpenMenu(GtkWidget* window, size_t index);
void CloseMenus(GtkWidget* window);
std::string WindowTitle(GtkWidget* window);

// The dialog shown most recently that is still on screen, or none.
GtkWidget* ShownDialog();
struct DialogLook {
    std::string title;
    std::vector<std::string> texts;      // every label, in order
    std::vector<std::string> buttons;    // the action buttons' labels
    bool hasIcon = false;                // an image with an icon in it
    std::vector<std::string> iconNames;  // of the images shown by icon name
    std::string windowIcon;              // the icon the window manager is given
    int width = 0, height = 0;
};
DialogLook LookAtDialog(GtkWidget* dialog);
// The icon name a top-level window gives the window manager (its own, else
// the default of every window).
std::string WindowIconName(GtkWidget* window);
// Answers a dialog as its window's close button would.
void CloseDialog(GtkWidget* dialog);

// The text a text view holds, and setting a check or toggle button.
std::string TextViewText(GtkWidget* textView);
void SetToggleActive(GtkWidget* toggle, bool active);

}  // namespace tovi::ui
