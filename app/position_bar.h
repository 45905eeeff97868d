// Where the song is: the time played, a bar to click or drag to another
// point of the song, and the song's length, in one row of the window's
// status area.
//
// A click moves to the point clicked; a drag shows the time under the
// pointer as it goes and moves there when the button is let go, so a
// drag across the song restarts the streams once. The bar never takes the
// keyboard focus: the window's arrow keys seek.
//
// Threads: main-loop thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tovi {

// "M:SS" of `ms`, the seconds cut down.
std::string ClockText(uint32_t ms);

class PositionBar {
  public:
    using SeekHandler = std::function<void(uint32_t ms)>;
    using PositionSource = std::function<uint32_t()>;

    static constexpr uint32_t kRefreshPeriodMs = 100;

    PositionBar();
    ~PositionBar();
    PositionBar(const PositionBar&) = delete;
    PositionBar& operator=(const PositionBar&) = delete;

    // The row: elapsed time, the bar, the length.
    GtkWidget* Widget() const { return row_; }
    GtkWidget* Scale() const { return scale_; }

    // Told where the user asked to go.
    void SetSeekHandler(SeekHandler handler) { onSeek_ = std::move(handler); }
    // The song's length; 0 for no song, which leaves the bar insensitive.
    void SetLength(uint32_t ms);
    // Shown unless the user is dragging the bar.
    void SetPosition(uint32_t ms);
    // Reads `source` every kRefreshPeriodMs until Untrack (or the next Track).
    void Track(PositionSource source);
    void Untrack();

    uint32_t LengthMs() const { return lengthMs_; }
    uint32_t PositionMs() const { return positionMs_; }
    bool IsDragging() const { return dragging_; }
    std::string ElapsedText() const;
    std::string LengthText() const;

  private:
    static gboolean OnChangeValue(GtkRange*, GtkScrollType, double value, gpointer self);
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnTick(gpointer self);
    void Show(uint32_t ms);
    void Commit(uint32_t ms);

    GtkWidget* row_ = nullptr;  // one reference of ours until the window holds it
    GtkWidget* elapsed_ = nullptr;
    GtkWidget* scale_ = nullptr;
    GtkWidget* length_ = nullptr;
    SeekHandler onSeek_;
    PositionSource source_;
    unsigned timer_ = 0;
    uint32_t lengthMs_ = 0;
    uint32_t positionMs_ = 0;
    bool dragging_ = false;
    bool dragMoved_ = false;
    uint32_t dragMs_ = 0;
    bool setting_ = false;  // our own gtk_range_set_value, not the user's
};

}  // namespace tovi
