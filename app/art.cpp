/*
 * Draws the window's frame pieces, buttons and volume pictures as vector art on fresh surfaces.
 * Each Make function asks NewScaledCanvas for a surface and a context scaled to it, draws in
 * standard pixels, drops the context and hands the surface to the caller. A null result means that
 * the surface could not be made. The helpers for colours, rounded rectangles and the speaker share
 * only the context passed to them, so a colour set by one stays the source until the next is set.
 */
#include "app/art.h"

#include <algorithm>
#include <cmath>

namespace tovi {
namespace {

constexpr int kPiecePx = 16;

void Gold(cairo_t* cr, double alpha = 1) {
    cairo_set_source_rgba(cr, 0.83, 0.66, 0.29, alpha);
}
void Lacquer(cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.36, 0.05, 0.07);
}

// Adds the outline to the path without painting it, so the caller chooses fill and stroke. Cairo
// joins the four corner arcs with straight lines, which become the sides. The new sub-path keeps
// the first arc from being joined to an earlier current point.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
    cairo_close_path(cr);
}

// A surface of `widthPx` × `heightPx` standard pixels at `scale`, whose
// context draws in standard pixels: the art stays one drawing at every size.
struct ScaledCanvas {
    ui::Surface surface;
    ui::Context context;
};

// The surface has whole pixels, at least one each way, and the context is scaled by the rounded
// size rather than by `scale`, so the art reaches the edges exactly. A width of 36 at scale 1.3 is
// 46.8, so 47 pixels, and the horizontal factor is 47/36. If the surface fails, the context stays
// empty too, so callers test the surface before drawing.
ScaledCanvas NewScaledCanvas(int widthPx, int heightPx, double scale) {
    const int w = std::max(1, static_cast<int>(std::lround(widthPx * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(heightPx * scale)));
    ScaledCanvas canvas;
    canvas.surface = ui::NewSurface(w, h);
    if (!canvas.surface) return canvas;
    canvas.context = ui::NewContext(canvas.surface.get());
    cairo_scale(canvas.context.get(), static_cast<double>(w) / widthPx,
                static_cast<double>(h) / heightPx);
    return canvas;
}

}  // namespace

ui::Surface MakeFramePiece(FramePiece piece, double scale) {
    ScaledCanvas canvas = NewScaledCanvas(kPiecePx, kPiecePx, scale);
    if (!canvas.surface) return nullptr;
    cairo_t* cr = canvas.context.get();
    Lacquer(cr);
    cairo_paint(cr);
    const double mid = kPiecePx / 2.0;
    switch (piece) {
        case kFrameTop:
        case kFrameBottom:
            Gold(cr);
            // The bar covers 6.5 to 9.5 of the 16 pixels and runs the full length of the piece.
            // The side edges and the corners use the same offsets, so the lines meet when the
            // pieces are laid side by side.
            cairo_rectangle(cr, 0, mid - 1.5, kPiecePx, 3);
            cairo_fill(cr);
            Gold(cr, 0.5);
            // The dot lies 3 pixels from the top of the top piece and 3 from the bottom of the
            // bottom one, so the two edges mirror each other.
            cairo_arc(cr, mid, piece == kFrameTop ? 3 : kPiecePx - 3, 1.2, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case kFrameLeft:
        case kFrameRight:
            Gold(cr);
            cairo_rectangle(cr, mid - 1.5, 0, 3, kPiecePx);
            cairo_fill(cr);
            Gold(cr, 0.5);
            cairo_arc(cr, piece == kFrameLeft ? 3 : kPiecePx - 3, mid, 1.2, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case kFrameCentre:
            Gold(cr, 0.12);
            cairo_arc(cr, mid, mid, 5, 0, 2 * M_PI);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            break;
        default: {
            // A corner: the two gold lines meet in a knot.
            const bool left = piece == kFrameTopLeft || piece == kFrameBottomLeft;
            const bool top = piece == kFrameTopLeft || piece == kFrameTopRight;
            Gold(cr);
            // Each bar runs from the far side of the crossing to the edge where the neighbouring
            // piece continues it. In a left corner the horizontal bar starts at 6.5 and is 9.5
            // long, ending at 16; in a right corner it runs from 0 to 9.5.
            cairo_rectangle(cr, left ? mid - 1.5 : 0, mid - 1.5,
                            left ? kPiecePx - mid + 1.5 : mid + 1.5, 3);
            cairo_rectangle(cr, mid - 1.5, top ? mid - 1.5 : 0, 3,
                            top ? kPiecePx - mid + 1.5 : mid + 1.5);
            // Both bars are one path, and under Cairo's default winding rule their overlap is
            // filled like the rest.
            cairo_fill(cr);
            cairo_arc(cr, mid, mid, 4, 0, 2 * M_PI);
            cairo_fill(cr);
            Lacquer(cr);
            cairo_arc(cr, mid, mid, 1.8, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        }
    }
    // The context is released before the surface changes hands. The std::move is needed because a
    // member of a local variable is not moved implicitly on return.
    canvas.context.reset();
    return std::move(canvas.surface);
}

ui::Surface MakeButtonImage(ButtonFace face, ButtonState state, double scale) {
    constexpr int kWidth = 96, kHeight = 40;
    ScaledCanvas canvas = NewScaledCanvas(kWidth, kHeight, scale);
    if (!canvas.surface) return nullptr;
    cairo_t* cr = canvas.context.get();
    const bool pressed = state == ButtonState::kPressed;
    const bool disabled = state == ButtonState::kDisabled;
    // Pressing moves the body and its sign one pixel right and down together. The body spans 4 to
    // 91 across and 5 to 34 down, so the moved shape and its outline still fit in 96 by 40.
    const double shift = pressed ? 1 : 0;
    RoundedRect(cr, 4 + shift, 5 + shift, kWidth - 9, kHeight - 11, 8);
    // The gradient runs down the unshifted body, from 5 to 34. The pressed colours go from dark to
    // light, the reverse of the normal ones, which makes the button look pushed in.
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 5, 0, kHeight - 6);
    if (disabled) {
        cairo_pattern_add_color_stop_rgb(fill, 0, 0.35, 0.33, 0.32);
        cairo_pattern_add_color_stop_rgb(fill, 1, 0.22, 0.21, 0.2);
    } else if (pressed) {
        cairo_pattern_add_color_stop_rgb(fill, 0, 0.45, 0.07, 0.08);
        cairo_pattern_add_color_stop_rgb(fill, 1, 0.66, 0.14, 0.12);
    } else {
        cairo_pattern_add_color_stop_rgb(fill, 0, 0.74, 0.18, 0.15);
        cairo_pattern_add_color_stop_rgb(fill, 1, 0.46, 0.06, 0.08);
    }
    cairo_set_source(cr, fill);
    // The path is kept, because the stroke below draws the border along the same outline.
    cairo_fill_preserve(cr);
    // The context holds its own reference to the pattern, so ours can be dropped before the next
    // source is set.
    cairo_pattern_destroy(fill);
    if (disabled)
        cairo_set_source_rgb(cr, 0.5, 0.47, 0.42);
    else
        Gold(cr);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);

    // The vertical centre is that of the body, not of the picture: (40 - 1) / 2 is 19.5, halfway
    // between 5 and 34.
    const double cx = kWidth / 2.0 + shift, cy = (kHeight - 1) / 2.0 + shift;
    if (disabled)
        cairo_set_source_rgb(cr, 0.6, 0.58, 0.55);
    else
        cairo_set_source_rgb(cr, 1, 0.95, 0.82);
    if (face == ButtonFace::kPlay) {
        cairo_move_to(cr, cx - 6, cy - 8);
        cairo_line_to(cr, cx + 9, cy);
        cairo_line_to(cr, cx - 6, cy + 8);
        cairo_close_path(cr);
    } else {
        cairo_rectangle(cr, cx - 7, cy - 7, 14, 14);
    }
    cairo_fill(cr);
    canvas.context.reset();
    return std::move(canvas.surface);
}

namespace {

// A small speaker, its cone to the right, centred on (cx, cy).
void Speaker(cairo_t* cr, double cx, double cy, double size) {
    // All corners are fractions of half the size, so the shape scales as one. For size 10 it
    // reaches from 5 left of cx to 1.5 right of it, and 5 above and below cy at the cone's mouth.
    // It fills with whatever source the caller has set.
    const double h = size / 2;
    cairo_move_to(cr, cx - h, cy - h * 0.4);
    cairo_line_to(cr, cx - h * 0.4, cy - h * 0.4);
    cairo_line_to(cr, cx + h * 0.3, cy - h);
    cairo_line_to(cr, cx + h * 0.3, cy + h);
    cairo_line_to(cr, cx - h * 0.4, cy + h * 0.4);
    cairo_line_to(cr, cx - h, cy + h * 0.4);
    cairo_close_path(cr);
    cairo_fill(cr);
}

}  // namespace

ui::Surface MakeVolumeButtonImage(VolumeFace face, ButtonState state, double scale) {
    constexpr int kSize = 24;
    ScaledCanvas canvas = NewScaledCanvas(kSize, kSize, scale);
    if (!canvas.surface) return nullptr;
    cairo_t* cr = canvas.context.get();
    const bool pressed = state == ButtonState::kPressed;
    const bool disabled = state == ButtonState::kDisabled;
    const double shift = pressed ? 1 : 0;
    // The body spans 1.5 to 21.5, which leaves room in the 24 pixels for the pressed shift and the
    // border.
    RoundedRect(cr, 1.5 + shift, 1.5 + shift, kSize - 4, kSize - 4, 5);
    if (disabled)
        cairo_set_source_rgb(cr, 0.3, 0.28, 0.27);
    else if (pressed)
        cairo_set_source_rgb(cr, 0.5, 0.08, 0.09);
    else
        cairo_set_source_rgb(cr, 0.66, 0.14, 0.12);
    cairo_fill_preserve(cr);
    if (disabled)
        cairo_set_source_rgb(cr, 0.5, 0.47, 0.42);
    else
        Gold(cr);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (disabled)
        cairo_set_source_rgb(cr, 0.58, 0.56, 0.53);
    else
        cairo_set_source_rgb(cr, 1, 0.95, 0.82);
    Speaker(cr, 8.5 + shift, 11.5 + shift, 9);
    cairo_set_line_width(cr, 1.8);
    // The minus is the horizontal bar from 13.5 to 19.5. The plus adds an upright of the same
    // length through its middle at 16.5, and one stroke draws both.
    cairo_move_to(cr, 13.5 + shift, 11.5 + shift);
    cairo_line_to(cr, 19.5 + shift, 11.5 + shift);
    if (face == VolumeFace::kUp) {
        cairo_move_to(cr, 16.5 + shift, 8.5 + shift);
        cairo_line_to(cr, 16.5 + shift, 14.5 + shift);
    }
    cairo_stroke(cr);
    canvas.context.reset();
    return std::move(canvas.surface);
}

ui::Surface MakeVolumeLevelImage(int level, double scale) {
    constexpr int kWidth = 36, kHeight = 28;
    ScaledCanvas canvas = NewScaledCanvas(kWidth, kHeight, scale);
    if (!canvas.surface) return nullptr;
    cairo_t* cr = canvas.context.get();
    Lacquer(cr);
    RoundedRect(cr, 0.5, 0.5, kWidth - 1, kHeight - 1, 4);
    cairo_fill_preserve(cr);
    Gold(cr, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // A speaker and one more arc of sound for each level above the lowest.
    cairo_set_source_rgb(cr, 1, 0.95, 0.82);
    Speaker(cr, 9, kHeight / 2.0, 10);
    cairo_set_line_width(cr, 1.8);
    // Four levels need three arcs: level 0 lights none, level 2 the inner two and level 3 all of
    // them. Unlit arcs are still drawn, faintly, so the indicator keeps its shape. The radii are
    // 5, 9.5 and 14, and the widest arc ends at 26 of the 36 pixels across.
    for (int i = 0; i < kVolumeLevelCount - 1; ++i) {
        if (i < level)
            Gold(cr);
        else
            cairo_set_source_rgba(cr, 0.6, 0.5, 0.4, 0.35);
        const double radius = 5 + 4.5 * i;
        cairo_new_sub_path(cr);
        cairo_arc(cr, 12, kHeight / 2.0, radius, -M_PI / 4, M_PI / 4);
        cairo_stroke(cr);
    }
    canvas.context.reset();
    return std::move(canvas.surface);
}

}  // namespace tovi
