/*
 * Runs GTK by hand in short bursts rather than through a main loop, so callers that change a
 * window must let events through before reading the result. The capture and menu functions do that
 * pumping themselves; the dialog, text and size readers report the state as it stands at the call.
 * Both captures end in one pixbuf-to-RGB conversion, and the menu functions share one search for
 * the menu bar. InitToolkit has to succeed before the rest is used.
 */
#include "platform/ui/toolkit_driving.h"

#include <gtk/gtk.h>

#include <chrono>

namespace tovi::ui {

// gtk_init_check reports a missing display by returning false, where gtk_init would end the
// process. `problem` may be null when the caller does not want the reason.
bool InitToolkit(std::string* problem) {
    if (gtk_init_check(nullptr, nullptr)) return true;
    if (problem) *problem = "GTK cannot open the display";
    return false;
}

// `done` is tested before each round, so a condition that already holds returns without handling
// an event, and so does a limit of 0. The limit is looked at only between rounds: a slow handler
// can overrun it. The caller has to test its condition again afterwards, as nothing here tells
// success from timeout.
void PumpEventsUntil(const std::function<bool()>& done, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done() && std::chrono::steady_clock::now() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        // Rests 5 ms between rounds so that waiting does not occupy a whole processor core.
        g_usleep(5000);
    }
}

void PumpEventsFor(int ms) {
    PumpEventsUntil([] { return false; }, ms);
}

namespace {
// Takes over `shot` (may be null).
std::optional<Snapshot> SnapshotOf(GdkPixbuf* shot);
}  // namespace

std::optional<Snapshot> CaptureWidget(GtkWidget* widget, int width, int height) {
    if (!widget) return std::nullopt;
    // Mapping can take a few rounds of events after a window is shown. The further 300 ms leave
    // time for drawing, since a mapped widget may not have painted its contents yet.
    PumpEventsUntil([&] { return gtk_widget_get_mapped(widget) != FALSE; }, 5000);
    PumpEventsFor(300);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) return std::nullopt;
    return SnapshotOf(gdk_pixbuf_get_from_window(window, 0, 0, width, height));
}

namespace {
// Copies the first three channels of each pixel and drops an alpha channel if there is one. Source
// rows are stepped by the rowstride, which may include padding, while the result is packed: in a
// picture 10 pixels wide, pixel (2, 1) starts at byte (1 * 10 + 2) * 3 = 36. The reference to
// `shot` is released here, so callers must not use it again.
std::optional<Snapshot> SnapshotOf(GdkPixbuf* shot) {
    if (!shot) return std::nullopt;
    Snapshot snapshot;
    snapshot.width = gdk_pixbuf_get_width(shot);
    snapshot.height = gdk_pixbuf_get_height(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    snapshot.rgb.resize(static_cast<size_t>(snapshot.width) * snapshot.height * 3);
    for (int y = 0; y < snapshot.height; ++y)
        for (int x = 0; x < snapshot.width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            uint8_t* q = &snapshot.rgb[(static_cast<size_t>(y) * snapshot.width + x) * 3];
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    g_object_unref(shot);
    return snapshot;
}
}  // namespace

bool SavePng(const Snapshot& snapshot, const std::string& path) {
    // The pixbuf borrows the snapshot's bytes without copying them, and the null destroy function
    // leaves them owned by the snapshot. The row length of width * 3 matches the packed rows
    // SnapshotOf writes.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(snapshot.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, snapshot.width,
                                 snapshot.height, snapshot.width * 3, nullptr, nullptr);
    if (!pixbuf) return false;
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(pixbuf);
    return saved;
}

GtkWidget* ShownDialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    // There is no early exit, so with several mapped dialogs the last in GTK's list wins. Freeing
    // the list leaves the widgets alone; the returned pointer carries no reference of its own.
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

namespace {

// Walks the widget tree depth first, so texts come out in the order containers list their
// children. Visibility is the widget's own flag, without regard to its parents. An image counts as
// an icon only when it holds something, and its name is recorded only if it was set by icon name.
void Collect(GtkWidget* widget, DialogLook& look) {
    if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget)) {
        const char* text = gtk_label_get_text(GTK_LABEL(widget));
        if (text && *text) look.texts.push_back(text);
    }
    if (GTK_IS_IMAGE(widget) && gtk_widget_get_visible(widget) &&
        gtk_image_get_storage_type(GTK_IMAGE(widget)) != GTK_IMAGE_EMPTY) {
        look.hasIcon = true;
        if (gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_ICON_NAME) {
            const char* name = nullptr;
            gtk_image_get_icon_name(GTK_IMAGE(widget), &name, nullptr);
            if (name) look.iconNames.push_back(name);
        }
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next) Collect(GTK_WIDGET(c->data), look);
        g_list_free(children);
    }
}

}  // namespace

DialogLook LookAtDialog(GtkWidget* dialog) {
    DialogLook look;
    if (!dialog || !GTK_IS_DIALOG(dialog)) return look;
    if (const char* title = gtk_window_get_title(GTK_WINDOW(dialog))) look.title = title;
    Collect(gtk_dialog_get_content_area(GTK_DIALOG(dialog)), look);
    // The action area is deprecated in GTK 3 but is where the dialog's buttons sit; the guards
    // silence the warning for this one call.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* actions = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
    G_GNUC_END_IGNORE_DEPRECATIONS
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(actions));
    for (GList* b = buttons; b; b = b->next)
        if (GTK_IS_BUTTON(b->data))
            if (const char* label = gtk_button_get_label(GTK_BUTTON(b->data)))
                look.buttons.push_back(label);
    g_list_free(buttons);
    look.windowIcon = WindowIconName(dialog);
    look.width = gtk_widget_get_allocated_width(dialog);
    look.height = gtk_widget_get_allocated_height(dialog);
    return look;
}

std::string WindowIconName(GtkWidget* window) {
    if (!window || !GTK_IS_WINDOW(window)) return {};
    const char* name = gtk_window_get_icon_name(GTK_WINDOW(window));
    if (!name) name = gtk_window_get_default_icon_name();
    return name ? name : "";
}

// Only emits the response; whether the dialog is then hidden or destroyed is up to whoever handles
// it.
void CloseDialog(GtkWidget* dialog) {
    if (dialog && GTK_IS_DIALOG(dialog))
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
}

std::string TextViewText(GtkWidget* textView) {
    if (!textView || !GTK_IS_TEXT_VIEW(textView)) return {};
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // FALSE leaves out text hidden by tags. The returned string is a fresh allocation, hence the
    // g_free once it is copied.
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// A real change emits "toggled", so the program's handlers run as they would for a click; setting
// the state it already has emits nothing.
void SetToggleActive(GtkWidget* toggle, bool active) {
    if (toggle && GTK_IS_TOGGLE_BUTTON(toggle))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), active ? TRUE : FALSE);
}

std::optional<Snapshot> CaptureScreenAt(GtkWidget* widget, int width, int height) {
    if (!widget) return std::nullopt;
    PumpEventsFor(300);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) return std::nullopt;
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    // Popups are windows of their own, so they are missing from the widget's window; reading the
    // root window at the widget's screen position includes whatever lies over it.
    return SnapshotOf(
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height));
}

// This is a request: the new size shows in AllocatedSize only after events have been pumped.
void ResizeWindow(GtkWidget* window, int width, int height) {
    if (window && GTK_IS_WINDOW(window)) gtk_window_resize(GTK_WINDOW(window), width, height);
}

void AllocatedSize(GtkWidget* widget, int& width, int& height) {
    width = widget ? gtk_widget_get_allocated_width(widget) : 0;
    height = widget ? gtk_widget_get_allocated_height(widget) : 0;
}

// The window must be realized, because the event needs its GdkWindow. Delivery is direct, so the
// key handlers have run by the time this returns.
void SendKey(GtkWidget* window, unsigned keyValue, unsigned modifiers) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference to the window, so the event is given one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyValue;
    event->key.state = modifiers;
    // Accelerators are matched by the key's code, as the keyboard gives it.
    GdkKeymapKey* keys = nullptr;
    int count = 0;
    if (gdk_keymap_get_entries_for_keyval(
            gdk_keymap_get_for_display(gtk_widget_get_display(window)), keyValue, &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window))));
    gtk_widget_event(window, event);
    gdk_event_free(event);
}

namespace {

// Depth-first search that stops at the first menu bar found; null when the tree has none.
GtkWidget* FindMenuBar(GtkWidget* widget) {
    if (GTK_IS_MENU_BAR(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = FindMenuBar(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

// Leaving out separators here keeps OpenMenu's index counting real entries only.
std::vector<GtkWidget*> MenuItems(GtkWidget* shell) {
    std::vector<GtkWidget*> items;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* c = children; c; c = c->next)
        if (!GTK_IS_SEPARATOR_MENU_ITEM(c->data)) items.push_back(GTK_WIDGET(c->data));
    g_list_free(children);
    return items;
}

}  // namespace

// Goes one level down: File with Open, a separator and Quit, followed by Help, gives File, Open,
// Quit, Help. Entries without a label add an empty string, so positions still match the items.
std::vector<std::string> MenuLabels(GtkWidget* window) {
    std::vector<std::string> labels;
    GtkWidget* bar = FindMenuBar(window);
    if (!bar) return labels;
    for (GtkWidget* top : MenuItems(bar)) {
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(top));
        labels.push_back(label ? label : "");
        if (GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)))
            for (GtkWidget* item : MenuItems(menu)) {
                const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
                labels.push_back(text ? text : "");
            }
    }
    return labels;
}

bool OpenMenu(GtkWidget* window, size_t index) {
    GtkWidget* bar = FindMenuBar(window);
    if (!bar) return false;
    const std::vector<GtkWidget*> items = MenuItems(bar);
    if (index >= items.size()) return false;
    GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[index]));
    if (!menu) return false;
    gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), items[index]);
    // The popup is mapped through events, so the selection alone does not prove it opened; the
    // final check turns a timeout into false.
    PumpEventsUntil([&] { return gtk_widget_get_mapped(menu) != FALSE; }, 5000);
    return gtk_widget_get_mapped(menu) != FALSE;
}

void CloseMenus(GtkWidget* window) {
    if (GtkWidget* bar = FindMenuBar(window)) gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
    PumpEventsFor(100);
}

std::string WindowTitle(GtkWidget* window) {
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    return title ? title : "";
}

}  // namespace tovi::ui
