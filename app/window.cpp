/*
 * Turns a GTK toplevel into a target for messages: Create builds the widgets and connects their
 * signals to static callbacks, which pack each event into a WindowProc call, and WindowProc picks
 * the virtual handler. SendMessage enters WindowProc directly, PostMessage by way of the main
 * loop. A posted message carries a serial instead of a pointer and looks its window up in a
 * registry under a mutex. The widget pointers are null before Create and again after destruction,
 * when Show, SetText and Invalidate do nothing.
 */
#include "app/window.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "app/interface_language.h"
#include "app/messages.h"
#include "app/modal.h"
#include "platform/ui/full_screen.h"
#include "platform/ui/main_loop.h"

namespace tovi {
namespace {

// Windows that still exist, by serial: a message posted from another thread
// reaches its window only while the window lives.
std::mutex gLiveMutex;
std::map<uint64_t, Window*> gLive;
// A serial is not handed out twice, so a message queued for a dead window cannot reach a new one
// that happens to get the same address.
uint64_t gNextSerial = 1;

// The text form of a UUID is 36 characters and a terminator, hence 37. Hyphens become underscores
// over the whole name, so a UUID starting 1b4e28ba-2fa1 gives a name starting 1b4e28ba_2fa1 and
// ending in the suffix.
std::string UuidName(const char* suffix) {
    uuid_t id;
    uuid_generate(id);
    char text[37];
    uuid_unparse_lower(id, text);
    std::string name = std::string(text) + suffix;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

}  // namespace

Window::Window() {
    std::lock_guard lock(gLiveMutex);
    serial_ = gNextSerial++;
    gLive[serial_] = this;
}

Window::~Window() {
    {
        std::lock_guard lock(gLiveMutex);
        gLive.erase(serial_);
    }
    // The timer callbacks hold a bare pointer to this object, so their sources must go before it
    // does.
    for (auto& [id, source] : timers_) ui::RemoveTimer(source);
    timers_.clear();
    // The derived part is already gone here, so the WM_DESTROY sent from this call reaches only
    // this class's own handlers. A subclass that relies on its OnDestroy has to be destroyed
    // through Destroy earlier.
    Destroy();
}

// The order matters. Disconnecting first keeps OnDestroySignal from sending a second WM_DESTROY
// when GTK emits destroy. Clearing the members before the message makes a nested Destroy return at
// once. The GTK widgets themselves go last, after OnDestroy has run. A second call finds no handle
// and does nothing.
void Window::Destroy() {
    if (!handle_) return;
    GtkWidget* handle = handle_;
    g_signal_handlers_disconnect_by_data(handle, this);
    if (canvas_) g_signal_handlers_disconnect_by_data(canvas_, this);
    handle_ = nullptr;
    canvas_ = nullptr;
    statusArea_ = nullptr;
    WindowProc(WM_DESTROY, 0, 0);
    gtk_widget_destroy(handle);
}

void Window::MakeClassName() {
    className_ = UuidName("_ClassName");
}

void Window::MakeWindowName() {
    windowName_ = UuidName("_WindowName");
}

void Window::GetCreateSize(int& widthPx, int& heightPx) const {
    widthPx = 320;
    heightPx = 240;
}

GtkWidget* Window::LoadMenu(GtkAccelGroup*) {
    return nullptr;
}

// Names are asked for through the virtual getters, so a subclass that returns fixed ones gets no
// generated UUID name. The window name is also the first title; SetText later changes the title
// without touching the name.
int32_t Window::Create() {
    if (GetClassName().empty()) MakeClassName();
    if (GetWindowName().empty()) MakeWindowName();
    handle_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!handle_) return kCreateFailed;
    gtk_window_set_title(GTK_WINDOW(handle_), GetWindowName().c_str());
    gtk_window_set_wmclass(GTK_WINDOW(handle_), GetClassName().c_str(), GetClassName().c_str());
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(handle_), accelerators);
    // The window took its own reference in the line above, so the group stays valid for LoadMenu
    // after this one is dropped.
    g_object_unref(accelerators);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (GtkWidget* menu = LoadMenu(accelerators))
        gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
    canvas_ = gtk_drawing_area_new();
    int widthPx = 0, heightPx = 0;
    GetCreateSize(widthPx, heightPx);
    gtk_widget_set_size_request(canvas_, widthPx, heightPx);
    // A drawing area gets no pointer events unless it asks for them; without these masks OnButton
    // and OnMotion would stay silent.
    gtk_widget_add_events(canvas_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_box_pack_start(GTK_BOX(box), canvas_, TRUE, TRUE, 0);
    statusArea_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), statusArea_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(handle_), box);
    // The size asked for is the smallest; the window opens at it.
    gtk_window_set_resizable(GTK_WINDOW(handle_), TRUE);
    gtk_window_set_position(GTK_WINDOW(handle_), GTK_WIN_POS_CENTER);

    g_signal_connect(handle_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(handle_, "destroy", G_CALLBACK(OnDestroySignal), this);
    g_signal_connect(canvas_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(canvas_, "button-press-event", G_CALLBACK(OnButton), this);
    g_signal_connect(canvas_, "button-release-event", G_CALLBACK(OnButton), this);
    g_signal_connect(canvas_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(canvas_, "size-allocate", G_CALLBACK(OnSizeAllocate), this);
    g_signal_connect(canvas_, "notify::scale-factor", G_CALLBACK(OnScaleFactor), this);
    // Sent once all widgets exist and the signals are connected, so OnCreateMessage may use the
    // canvas and the status area. Its result is ignored: only OnCreate decides whether Create
    // succeeds, and when it refuses, the widgets stay until Destroy.
    WindowProc(WM_CREATE, 0, 0);
    return OnCreate() ? 0 : kCreateFailed;
}

void Window::Show() {
    if (!handle_) return;
    gtk_widget_show_all(handle_);
    gtk_window_present(GTK_WINDOW(handle_));
}

int Window::GetScaleFactor() const {
    return canvas_ ? std::max(1, gtk_widget_get_scale_factor(canvas_)) : 1;
}

void Window::SetFullScreen(bool fullScreen) {
    ui::SetFullScreen(handle_, fullScreen);
}

bool Window::IsFullScreen() const {
    return ui::IsFullScreen(handle_);
}

void Window::Invalidate() {
    if (canvas_) gtk_widget_queue_draw(canvas_);
}

// The area is in canvas units, in spite of the parameter names: at scale factor 2, a 10 by 10 area
// covers 20 by 20 device pixels.
void Window::InvalidateRect(int x, int y, int widthPx, int heightPx) {
    if (canvas_) gtk_widget_queue_draw_area(canvas_, x, y, widthPx, heightPx);
}

void Window::SetText(const std::string& text) {
    if (handle_) gtk_window_set_title(GTK_WINDOW(handle_), text.c_str());
}

// Runs the handler at once in the caller's thread and returns its result, so it belongs on the
// main-loop thread.
intptr_t Window::SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return WindowProc(message, wParam, lParam);
}

bool Window::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Copied so that the queued function holds no pointer to this object, which may be gone when
    // it runs.
    const uint64_t serial = serial_;
    ui::PostToMainLoop([serial, message, wParam, lParam] {
        Window* window = nullptr;
        {
            std::lock_guard lock(gLiveMutex);
            if (auto it = gLive.find(serial); it != gLive.end()) window = it->second;
        }
        // Removal from the registry happens on this same thread, so the
        // window cannot go away between the look-up and the call.
        if (window) window->WindowProc(message, wParam, lParam);
    });
    // True means queued, not delivered: the message may still be dropped later.
    return true;
}

void Window::SetTimer(uintptr_t id, uint32_t periodMs) {
    // One timer for each id. Without this, setting an id again would overwrite the stored source,
    // and the old timer could no longer be removed.
    KillTimer(id);
    timers_[id] = ui::AddTimer(periodMs, [this, id] {
        WindowProc(WM_TIMER, id, 0);
        return true;
    });
}

void Window::KillTimer(uintptr_t id) {
    if (auto it = timers_.find(id); it != timers_.end()) {
        ui::RemoveTimer(it->second);
        timers_.erase(it);
    }
}

GtkWidget* NewDialogIcon(const char* name) {
    const std::string symbolic = std::string(name) + "-symbolic";
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    // The symbolic form is taken only when the theme lacks the plain name and has the other. With
    // neither, or no theme, the plain name goes to GTK. The pointer may refer into the local
    // string, so it is good only inside this function.
    const char* found = theme && !gtk_icon_theme_has_icon(theme, name) &&
                                gtk_icon_theme_has_icon(theme, symbolic.c_str())
                            ? symbolic.c_str()
                            : name;
    return gtk_image_new_from_icon_name(found, GTK_ICON_SIZE_DIALOG);
}

// The hook is asked first, and an answer of zero or more is returned without building a dialog. In
// type, the low four bits choose the buttons and the next four the icon, so each group is masked
// before it is compared.
int Window::MessageBox(const std::string& text, const std::string& caption, uint32_t type) {
    if (const int answer = AskModalHook({text, caption, type, nullptr}); answer >= 0) return answer;
    const bool question = (type & 0xF) == MB_YESNO;
    GtkMessageType kind = GTK_MESSAGE_OTHER;
    const char* iconName = nullptr;
    if ((type & 0xF0) == MB_ICONERROR) {
        kind = GTK_MESSAGE_ERROR;
        iconName = "dialog-error";
    }
    if ((type & 0xF0) == MB_ICONINFORMATION) {
        kind = question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
        iconName = question ? "dialog-question" : "dialog-information";
    }
    // The first line is the message; a second one, the reason, reads smaller.
    const size_t newline = text.find('\n');
    // The text goes through "%s" because GTK takes a printf format here, and a percent sign in a
    // message must not be read as one. "Cannot save\nDisk full" splits into "Cannot save" and the
    // secondary "Disk full"; without a newline the whole text is the message.
    GtkWidget* box =
        gtk_message_dialog_new(handle_ ? GTK_WINDOW(handle_) : nullptr, GTK_DIALOG_MODAL, kind,
                               GTK_BUTTONS_NONE, "%s", text.substr(0, newline).c_str());
    if (newline != std::string::npos)
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                                 text.substr(newline + 1).c_str());
    // The program's own words on its buttons, whatever the locale.
    if (question) {
        gtk_dialog_add_button(GTK_DIALOG(box), Tr("はい"), GTK_RESPONSE_YES);
        gtk_dialog_add_button(GTK_DIALOG(box), Tr("いいえ"), GTK_RESPONSE_NO);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(box), Tr("OK"), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    }
    if (iconName) {
        GtkWidget* icon = NewDialogIcon(iconName);
        gtk_widget_show(icon);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), icon);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
    const int response = RunModalDialog(box);
    gtk_widget_destroy(box);
    // Anything other than the Yes button, such as closing the dialog, counts as No. A box without
    // a question has just one answer.
    if (question) return response == GTK_RESPONSE_YES ? IDYES : IDNO;
    return IDOK;
}

// Signals, timers and sent or posted messages all pass through here, so an override can see or
// replace a message before its handler does. Overrides should pass on what they do not handle, or
// the On... handlers stop being called.
intptr_t Window::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case WM_CREATE:
            return OnCreateMessage();
        case WM_DESTROY:
            return OnDestroy();
        case WM_SIZE:
            OnSize(PointX(lParam), PointY(lParam));
            return DefaultProc(message, wParam, lParam);
        case WM_PAINT: {
            // The cairo_t belongs to the draw signal and must not be kept after the handler
            // returns. Zero from OnPaint means painted; other values fall through to DefaultProc.
            const intptr_t result = OnPaint(reinterpret_cast<cairo_t*>(lParam));
            return result == 0 ? 0 : DefaultProc(message, wParam, lParam);
        }
        case WM_CLOSE:
            OnClose();
            return 0;
        case WM_COMMAND:
            return OnCommand(wParam, lParam);
        case WM_TIMER:
            OnTimer(wParam);
            return DefaultProc(message, wParam, lParam);
        default:
            return DefaultProc(message, wParam, lParam);
    }
}

intptr_t Window::OnCommand(uintptr_t wParam, intptr_t lParam) {
    return DefaultProc(WM_COMMAND, wParam, lParam);
}

// Closing happens only through DefaultProc, so an override that does not call it keeps the window
// open. That is how a subclass can refuse or ask first.
intptr_t Window::OnClose() {
    DefaultProc(WM_CLOSE, 0, 0);
    return 0;
}

// WM_CLOSE destroys the widgets but not this object, which its owner still has to delete.
intptr_t Window::DefaultProc(uint32_t message, uintptr_t, intptr_t) {
    if (message == WM_CLOSE) Destroy();
    return 0;
}

GtkWidget* Window::MenuItem(uint32_t command) const {
    auto it = menuItems_.find(command);
    return it == menuItems_.end() ? nullptr : it->second;
}

gboolean Window::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Window*>(self)->WindowProc(WM_CLOSE, 0, 0);
    return TRUE;  // the handler decides; DefaultProc destroys
}

void Window::OnDestroySignal(GtkWidget*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    // Destroyed from outside (not by Destroy): forget the widgets.
    if (window->handle_) {
        window->handle_ = nullptr;
        window->canvas_ = nullptr;
        window->statusArea_ = nullptr;
        window->WindowProc(WM_DESTROY, 0, 0);
    }
}

gboolean Window::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    static_cast<Window*>(self)->WindowProc(WM_PAINT, 0, reinterpret_cast<intptr_t>(cr));
    return TRUE;
}

gboolean Window::OnButton(GtkWidget*, GdkEventButton* event, gpointer self) {
    // GTK reports a double click as a second ordinary press plus an extra 2BUTTON event. Dropping
    // the extra one leaves one WM_LBUTTONDOWN for each physical press. Buttons other than the
    // first are left to GTK.
    if (event->button != 1 || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS)
        return FALSE;
    const uint32_t message = event->type == GDK_BUTTON_PRESS ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    static_cast<Window*>(self)->WindowProc(
        message, 0, MakePointParam(static_cast<int>(event->x), static_cast<int>(event->y)));
    return TRUE;
}

void Window::OnSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    static_cast<Window*>(self)->WindowProc(WM_SIZE, 0,
                                           MakePointParam(allocation->width, allocation->height));
}

// A new scale factor changes the device pixels but need not change the size in canvas units, so
// WM_SIZE is sent again, perhaps with the same numbers. OnSize must not skip work just because the
// size is equal.
void Window::OnScaleFactor(GtkWidget* canvas, GParamSpec*, gpointer self) {
    static_cast<Window*>(self)->WindowProc(WM_SIZE, 0,
                                           MakePointParam(gtk_widget_get_allocated_width(canvas),
                                                          gtk_widget_get_allocated_height(canvas)));
}

gboolean Window::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    static_cast<Window*>(self)->WindowProc(
        WM_MOUSEMOVE, 0, MakePointParam(static_cast<int>(event->x), static_cast<int>(event->y)));
    // Lets other handlers see the motion too, unlike the button events, which end here.
    return FALSE;
}

}  // namespace tovi
