/*
 * Keeps a button's state pictures and paints the one for its present state, scaled into the given
 * rectangle.
 */
#include "app/bitmap_button.h"

namespace tovi {

void BitmapButton::SetImages(ui::Surface normal, ui::Surface pressed, ui::Surface disabled) {
    normal_ = std::move(normal);
    pressed_image_ = std::move(pressed);
    disabled_ = std::move(disabled);
}

cairo_surface_t* BitmapButton::GetStateImage(int itemState) const {
    // A pressed state without its own picture goes on to the disabled test, not straight to
    // normal.
    if ((itemState & kItemSelected) && pressed_image_) return pressed_image_.get();
    if ((itemState & kItemDisabled) && disabled_) return disabled_.get();
    return normal_.get();
}

void BitmapButton::DrawItemAt(cairo_t* cr, const Rect& area) const {
    ui::PaintScaled(cr, GetStateImage(ItemState()), area.x, area.y, area.width, area.height);
}

}  // namespace tovi
