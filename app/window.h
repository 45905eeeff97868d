// One object per top-level window, with a virtual handler per message. GTK
// events become the messages WindowProc dispatches: the toplevel's
// delete-event is WM_CLOSE, the drawing area's draw is WM_PAINT (lParam the
// cairo_t), its new size or scale factor WM_SIZE (lParam its width and
// height in canvas units), button presses are WM_LBUTTONDOWN/UP, GLib
// timeouts WM_TIMER. The window can be resized down to its create size,
// maximised and made full screen.
// Everything runs on the main-loop thread except PostMessage, which any
// thread may call: the message is queued onto the main loop and dropped
// when the window is gone by then.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <string>

namespace tovi {

// A dialog-sized picture of a named icon ("dialog-error", ...), in colour
// where the icon theme has one, else its symbolic form.
GtkWidget* NewDialogIcon(const char* name);

class Window {
  public:
    Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window();

    // 0 on success, kCreateFailed otherwise.
    virtual int32_t Create();
    virtual bool OnCreate() { return true; }
    virtual void Show();
    GtkWidget* GetHandle() const { return handle_; }
    GtkWidget* GetCanvas() const { return canvas_; }
    // A box under the drawing area for status widgets; empty (and no
    // height) until something is put in it.
    GtkWidget* GetStatusArea() const { return statusArea_; }
    // Device pixels per canvas unit (2 on a HiDPI screen), 1 without a canvas.
    int GetScaleFactor() const;
    virtual void SetFullScreen(bool fullScreen);
    bool IsFullScreen() const;
    virtual void Invalidate();
    virtual void InvalidateRect(int x, int y, int widthPx, int heightPx);
    virtual void SetText(const std::string& text);
    virtual intptr_t SendMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    virtual bool PostMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    virtual void SetTimer(uintptr_t id, uint32_t periodMs);
    virtual void KillTimer(uintptr_t id);
    virtual int MessageBox(const std::string& text, const std::string& caption, uint32_t type);

    virtual const std::string& GetClassName() const { return className_; }
    virtual const std::string& GetWindowName() const { return windowName_; }
    virtual void GetCreateSize(int& widthPx, int& heightPx) const;  // of the client area
    virtual void MakeClassName();
    virtual void MakeWindowName();
    // The menu bar, or null. Accelerators go into `accelerators`.
    virtual GtkWidget* LoadMenu(GtkAccelGroup* accelerators);

    virtual intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);

    static constexpr int32_t kCreateFailed = static_cast<int32_t>(0x80004005);

  protected:
    virtual intptr_t OnCreateMessage() { return 0; }
    virtual intptr_t OnCommand(uintptr_t wParam, intptr_t lParam);
    virtual intptr_t OnClose();
    virtual intptr_t OnPaint(cairo_t*) { return -1; }
    virtual void OnSize(int, int) {}
    virtual void OnTimer(uintptr_t) {}
    virtual intptr_t OnDestroy() { return 0; }
    virtual intptr_t DefaultProc(uint32_t message, uintptr_t wParam, intptr_t lParam);

    // The menu item that sends `command`, for enabling and greying.
    GtkWidget* MenuItem(uint32_t command) const;
    void AddMenuItem(uint32_t command, GtkWidget* item) { menuItems_[command] = item; }
    void Destroy();

  private:
    static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static void OnDestroySignal(GtkWidget*, gpointer self);
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static void OnSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static void OnScaleFactor(GtkWidget*, GParamSpec*, gpointer self);

    uint64_t serial_;  // names this object in the registry of live windows
    GtkWidget* handle_ = nullptr;
    GtkWidget* canvas_ = nullptr;
    GtkWidget* statusArea_ = nullptr;
    std::string className_;
    std::string windowName_;
    std::map<uintptr_t, unsigned> timers_;  // id -> GLib source
    std::map<uint32_t, GtkWidget*> menuItems_;
};

}  // namespace tovi
