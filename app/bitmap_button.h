// A push button drawn by its parent window from state pictures. It is a
// region of the parent's canvas: the parent forwards presses, releases
// and drawing. Main-loop thread only.
#pragma once

#include <cairo.h>

#include "app/layout.h"
#include "platform/ui/picture.h"

namespace tovi {

inline constexpr int kItemSelected = 1;
inline constexpr int kItemDisabled = 4;

class BitmapButton {
  public:
    explicit BitmapButton(int id) : id_(id) {}
    virtual ~BitmapButton() = default;

    int GetId() const { return id_; }
    void SetImages(ui::Surface normal, ui::Surface pressed, ui::Surface disabled);
    bool HasImages() const { return normal_ != nullptr; }
    void SetRect(const Rect& rect) { rect_ = rect; }
    const Rect& GetRect() const { return rect_; }

    // The picture for an item state (kItemSelected, kItemDisabled flags):
    // pressed wins over disabled; a missing picture falls back to normal.
    virtual cairo_surface_t* GetStateImage(int itemState) const;
    int ItemState() const {
        return (pressed_ ? kItemSelected : 0) | (enabled_ ? 0 : kItemDisabled);
    }

    // Draws the button over what `cr` already holds under it.
    virtual void DrawItem(cairo_t* cr) const { DrawItemAt(cr, rect_); }
    // The same into `area` (where its rectangle lies on a scaled surface).
    void DrawItemAt(cairo_t* cr, const Rect& area) const;

    void Enable(bool enabled) {
        enabled_ = enabled;
        if (!enabled) pressed_ = false;
    }
    bool IsEnabled() const { return enabled_; }
    void SetPressed(bool pressed) { pressed_ = pressed && enabled_; }
    bool IsPressed() const { return pressed_; }

  private:
    int id_;
    Rect rect_;
    bool enabled_ = true;
    bool pressed_ = false;
    ui::Surface normal_, pressed_image_, disabled_;
};

}  // namespace tovi
