/*
 * Paints one picture with cairo as a stack of passes, back to front: sky and distance, the scene's
 * own ground, framing pieces and a dark fade at the bottom. One name picks the scene and its
 * palette, a second seeds the layout, and the role decides which passes run. The small painters
 * share one cairo context: each uses up its path before returning but leaves its colour and line
 * width set. They also share one random sequence, so adding or removing a draw shifts whatever is
 * painted after it.
 */
#include "tools/imagekit/scene_painter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "tools/imagekit/seeded_rng.h"

namespace tovi::imagekit {

namespace {

constexpr double kW = kPictureWidthPx;
constexpr double kH = kPictureHeightPx;
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};

// Gives a at t = 0 and b at t = 1. Nothing is clamped, so t has to stay between the two.
Rgb Mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void SetColour(cairo_t* cr, Rgb c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void AddStop(cairo_pattern_t* p, double at, Rgb c, double alpha = 1.0) {
    cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, alpha);
}

// Colours of one scene; the seed shifts them a little so that folders of
// one kind still differ.
struct Palette {
    Rgb skyTop, skyMid, skyLow;
    Rgb far, near;  // distant and near silhouettes
    Rgb water;      // sea or lake below the horizon
    Rgb light;      // lamps, sun, moon
    // Turns the stars on and, except for RainStreet, the clouds off. It does not decide on the
    // moon: SnowyStation has one with night set to false.
    bool night;
    double horizonY;  // in pixels from the top
};

// Starts from a fixed table for the scene and then shifts it with three draws from rng: warmth,
// brightness and horizon. The table rows are positional, in the order of Palette's fields, so
// reordering those fields would silently give the colours to other parts of the picture.
Palette PaletteFor(SceneKind kind, SeededRng& rng) {
    Palette p{};
    switch (kind) {
        case SceneKind::HarbourNight:
            p = {{0.02, 0.03, 0.12},
                 {0.08, 0.10, 0.30},
                 {0.30, 0.22, 0.38},
                 {0.07, 0.07, 0.16},
                 {0.02, 0.02, 0.05},
                 {0.04, 0.07, 0.20},
                 {1.00, 0.82, 0.45},
                 true,
                 132};
            break;
        case SceneKind::SnowyStation:
            p = {{0.22, 0.28, 0.45},
                 {0.50, 0.55, 0.70},
                 {0.80, 0.78, 0.82},
                 {0.38, 0.42, 0.55},
                 {0.10, 0.11, 0.17},
                 {0.85, 0.88, 0.94},
                 {1.00, 0.86, 0.60},
                 false,
                 140};
            break;
        case SceneKind::MountainPass:
            p = {{0.18, 0.22, 0.45},
                 {0.55, 0.45, 0.60},
                 {0.98, 0.72, 0.52},
                 {0.32, 0.30, 0.48},
                 {0.10, 0.10, 0.18},
                 {0.30, 0.35, 0.55},
                 {1.00, 0.90, 0.70},
                 false,
                 150};
            break;
        case SceneKind::LanternAlley:
            p = {{0.05, 0.03, 0.14},
                 {0.18, 0.08, 0.28},
                 {0.45, 0.16, 0.24},
                 {0.10, 0.05, 0.12},
                 {0.03, 0.02, 0.04},
                 {0.10, 0.06, 0.16},
                 {1.00, 0.45, 0.25},
                 true,
                 150};
            break;
        case SceneKind::RainStreet:
            p = {{0.14, 0.17, 0.22},
                 {0.28, 0.32, 0.40},
                 {0.45, 0.47, 0.52},
                 {0.20, 0.22, 0.28},
                 {0.06, 0.07, 0.09},
                 {0.18, 0.20, 0.26},
                 {1.00, 0.78, 0.50},
                 true,
                 150};
            break;
        case SceneKind::SunsetSea:
            p = {{0.25, 0.12, 0.35},
                 {0.85, 0.38, 0.30},
                 {1.00, 0.78, 0.42},
                 {0.35, 0.16, 0.25},
                 {0.12, 0.05, 0.08},
                 {0.45, 0.20, 0.30},
                 {1.00, 0.92, 0.60},
                 false,
                 128};
            break;
        case SceneKind::MoonWater:
            p = {{0.01, 0.02, 0.08},
                 {0.05, 0.10, 0.25},
                 {0.15, 0.22, 0.40},
                 {0.05, 0.08, 0.16},
                 {0.01, 0.02, 0.04},
                 {0.03, 0.06, 0.16},
                 {0.98, 0.96, 0.82},
                 true,
                 136};
            break;
        case SceneKind::CherryBlossom:
            p = {{0.55, 0.62, 0.85},
                 {0.85, 0.75, 0.88},
                 {1.00, 0.88, 0.90},
                 {0.62, 0.55, 0.72},
                 {0.25, 0.18, 0.22},
                 {0.60, 0.62, 0.80},
                 {1.00, 0.96, 0.90},
                 false,
                 160};
            break;
        case SceneKind::AutumnLeaves:
            p = {{0.35, 0.30, 0.50},
                 {0.85, 0.58, 0.38},
                 {1.00, 0.82, 0.52},
                 {0.50, 0.30, 0.28},
                 {0.18, 0.08, 0.06},
                 {0.45, 0.30, 0.35},
                 {1.00, 0.90, 0.65},
                 false,
                 158};
            break;
        case SceneKind::Festival:
            p = {{0.02, 0.01, 0.08},
                 {0.06, 0.04, 0.20},
                 {0.20, 0.10, 0.30},
                 {0.05, 0.04, 0.10},
                 {0.01, 0.01, 0.03},
                 {0.03, 0.03, 0.12},
                 {1.00, 0.70, 0.35},
                 true,
                 150};
            break;
    }
    // Small shifts per seed: hue-neutral brightness and warmth.
    const double warm = rng.Uniform(-0.06, 0.06);
    const double bright = rng.Uniform(0.9, 1.08);
    // The near and light colours are left out and stay as in the table. Warmth moves red up and
    // blue down by the same amount. The clamp is needed for pale skies: SunsetSea's lowest sky has
    // red 1.00, which at brightness 1.08 and warmth 0.06 would become 1.14.
    for (Rgb* c : {&p.skyTop, &p.skyMid, &p.skyLow, &p.far, &p.water}) {
        c->r = std::clamp(c->r * bright + warm, 0.0, 1.0);
        c->g = std::clamp(c->g * bright, 0.0, 1.0);
        c->b = std::clamp(c->b * bright - warm, 0.0, 1.0);
    }
    // HarbourNight's 132 ends up between 122 and 142. The painters place hills, water and boats
    // relative to this value, so they move along with it.
    p.horizonY += rng.Uniform(-10, 10);
    return p;
}

// Decides what PaintDistance puts below the horizon: a flat sheet of water for these scenes, a
// second ridge for the others.
bool HasWater(SceneKind kind) {
    return kind == SceneKind::HarbourNight || kind == SceneKind::SunsetSea ||
           kind == SceneKind::MoonWater || kind == SceneKind::Festival;
}

// A round light that fades to nothing exactly at the radius of the filled circle, so no rim shows.
// The fall is steep at first: with alpha 0.6 it is down to 0.21 at 35% of the radius. It fills the
// current path, so callers must have no path pending, and they must set their colour again
// afterwards because the source is left on the gradient.
void Glow(cairo_t* cr, double x, double y, double radius, Rgb c, double alpha) {
    cairo_pattern_t* g = cairo_pattern_create_radial(x, y, 0, x, y, radius);
    AddStop(g, 0, c, alpha);
    AddStop(g, 0.35, c, alpha * 0.35);
    AddStop(g, 1, c, 0);
    cairo_set_source(cr, g);
    cairo_arc(cr, x, y, radius, 0, 2 * kPi);
    cairo_fill(cr);
    // The context holds its own reference to the pattern, so this gives up only the one from the
    // create call.
    cairo_pattern_destroy(g);
}

void Sky(cairo_t* cr, const Palette& p) {
    // The gradient ends at the horizon but the paint covers the whole surface; cairo extends a
    // gradient with its end colour, so skyLow fills everything below until the ground is painted
    // over it.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, p.horizonY);
    AddStop(g, 0, p.skyTop);
    AddStop(g, 0.6, p.skyMid);
    AddStop(g, 1, p.skyLow);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
}

void Stars(cairo_t* cr, SeededRng& rng, int count, double maxY) {
    for (int i = 0; i < count; ++i) {
        const double x = rng.Uniform(0, kW), y = rng.Uniform(0, maxY);
        // Stars fade towards the horizon: at maxY only 30% of the drawn strength is left, so a 0.9
        // star there has an alpha of 0.27.
        const double a = rng.Uniform(0.25, 0.9) * (1.0 - y / maxY * 0.7);
        cairo_set_source_rgba(cr, 1, 1, 0.95, a);
        cairo_arc(cr, x, y, rng.Uniform(0.4, 1.1), 0, 2 * kPi);
        cairo_fill(cr);
    }
}

void Moon(cairo_t* cr, double x, double y, double r, Rgb c) {
    // The halo reaches four times the radius and goes first, so the solid disc keeps a sharp edge
    // on top of it.
    Glow(cr, x, y, r * 4, c, 0.35);
    SetColour(cr, c);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
    cairo_fill(cr);
}

// Each cloud is five flat ellipses in a row, filled one by one. Where they overlap, their alpha
// adds up, which makes the middle denser than the ends. Clouds may start 30 px left of the picture
// so that some are cut by its edge.
void Clouds(cairo_t* cr, SeededRng& rng, int count, double maxY, Rgb c, double alpha) {
    for (int i = 0; i < count; ++i) {
        const double x = rng.Uniform(-30, kW), y = rng.Uniform(10, maxY);
        const double len = rng.Uniform(60, 140);
        for (int k = 0; k < 5; ++k) {
            cairo_save(cr);
            cairo_translate(cr, x + len * k / 5.0, y + rng.Uniform(-3, 3));
            cairo_scale(cr, rng.Uniform(18, 30), rng.Uniform(4, 7));
            cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
            // Restoring drops the scale but keeps the path, which is not part of cairo's saved
            // state. The ellipse built under the scale is therefore still there for the fill.
            cairo_restore(cr);
            SetColour(cr, c, alpha);
            cairo_fill(cr);
        }
    }
}

// A smooth silhouette from x = 0 to the right edge around baseY, closed to
// the bottom of the picture.
void Ridge(cairo_t* cr, SeededRng& rng, double baseY, double amplitude, int points, Rgb c,
           double alpha) {
    // One height more than there are segments, since both ends of the ridge need one; points must
    // be at least 1. Heights are only subtracted from baseY, so the outline lies between baseY -
    // amplitude and baseY and never dips below it.
    std::vector<double> ys(points + 1);
    for (double& y : ys) y = baseY - rng.Uniform(0, amplitude);
    cairo_move_to(cr, 0, kH);
    cairo_line_to(cr, 0, ys[0]);
    const double step = kW / points;
    for (int i = 1; i <= points; ++i) {
        const double x0 = (i - 1) * step, x1 = i * step;
        // Both control points sit at the middle of the segment, each level with its own end. The
        // curve is thus horizontal at every joint, and neighbouring segments meet without a
        // corner.
        cairo_curve_to(cr, x0 + step / 2, ys[i - 1], x1 - step / 2, ys[i], x1, ys[i]);
    }
    cairo_line_to(cr, kW, kH);
    cairo_close_path(cr);
    SetColour(cr, c, alpha);
    cairo_fill(cr);
}

// Takes 45% of the low sky's colour at the horizon, as a reflection, and falls to half the water's
// own brightness at the bottom edge.
void Water(cairo_t* cr, const Palette& p) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0, p.horizonY, 0, kH);
    AddStop(g, 0, Mix(p.water, p.skyLow, 0.45));
    AddStop(g, 1, Mix(p.water, {0, 0, 0}, 0.5));
    cairo_set_source(cr, g);
    cairo_rectangle(cr, 0, p.horizonY, kW, kH - p.horizonY);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

// Broken horizontal strokes under a light: its reflection on the water.
void Shimmer(cairo_t* cr, SeededRng& rng, double x, double fromY, double spread, Rgb c,
             double alpha) {
    cairo_set_line_width(cr, 1.2);
    // Starts 2 px below fromY, so a light nearer than that to the bottom edge gets no strokes and
    // the division below always has a positive divisor. The random spacing also means that the
    // number of draws depends on fromY.
    for (double y = fromY + 2; y < kH; y += rng.Uniform(2.5, 5)) {
        const double t = (y - fromY) / (kH - fromY);
        // Strokes widen on the way down: with a spread of 40 the half width is 3.6 to 12 px near
        // the light and 15.6 to 52 px at the bottom, while the alpha drops to 40%.
        const double half = spread * (0.3 + t) * rng.Uniform(0.3, 1.0);
        const double cx = x + rng.Uniform(-spread, spread) * 0.3 * t;
        SetColour(cr, c, alpha * (1.0 - 0.6 * t));
        cairo_move_to(cr, cx - half, y);
        cairo_line_to(cr, cx + half, y);
        cairo_stroke(cr);
    }
}

// The y given is the top edge of the hull; the hull reaches 6 * s below it, the cabin 7 * s and
// the mast 26 * s above it.
void Boat(cairo_t* cr, double x, double y, double s, Rgb c) {
    SetColour(cr, c);
    cairo_move_to(cr, x - 20 * s, y);
    cairo_line_to(cr, x + 22 * s, y);
    cairo_line_to(cr, x + 16 * s, y + 6 * s);
    cairo_line_to(cr, x - 16 * s, y + 6 * s);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_rectangle(cr, x - 6 * s, y - 7 * s, 12 * s, 7 * s);
    cairo_fill(cr);
    // Keeps the mast at least one pixel wide on small boats: at s = 0.6 the width would be only
    // 0.72.
    cairo_set_line_width(cr, std::max(1.0, 1.2 * s));
    cairo_move_to(cr, x + 2 * s, y - 7 * s);
    cairo_line_to(cr, x + 2 * s, y - 26 * s);
    cairo_stroke(cr);
}

// Draws a lantern centred on (x, y), 1.3 times as tall as wide, with its caps reaching 1.45 * r up
// and down. The glow has to come first, because it fills its own path and would otherwise use up
// the body's. On return the source is the dark cap colour, so callers must set theirs again.
void Lantern(cairo_t* cr, double x, double y, double r, Rgb c) {
    Glow(cr, x, y, r * 3.2, c, 0.45);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, r, r * 1.3);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
    // The inner circle is moved up and left, which puts the bright spot off centre and makes the
    // body look round.
    cairo_pattern_t* g = cairo_pattern_create_radial(x - r * 0.3, y - r * 0.3, 0, x, y, r * 1.3);
    AddStop(g, 0, Mix(c, {1, 1, 0.9}, 0.6));
    AddStop(g, 1, Mix(c, {0.5, 0.05, 0.05}, 0.55));
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_set_source_rgba(cr, 0.1, 0.05, 0.02, 0.9);
    cairo_rectangle(cr, x - r * 0.45, y - r * 1.45, r * 0.9, r * 0.25);
    cairo_rectangle(cr, x - r * 0.45, y + r * 1.2, r * 0.9, r * 0.25);
    cairo_fill(cr);
}

// Low roofs with curved eaves along the bottom: a town or station.
void Rooftops(cairo_t* cr, SeededRng& rng, double baseY, Rgb c, bool lit, Rgb light) {
    // Begins left of the picture, so the first house is usually cut by the edge instead of
    // starting exactly on it.
    double x = rng.Uniform(-30, 0);
    while (x < kW) {
        const double w = rng.Uniform(40, 80), h = rng.Uniform(18, 40);
        const double top = baseY - h;
        SetColour(cr, c);
        // The wall is narrower than the roof and runs past the bottom of the picture, where cairo
        // clips it. Whatever should hide the foot of the houses must be painted after this call.
        cairo_rectangle(cr, x + 4, top + 8, w - 8, kH - top);
        cairo_fill(cr);
        cairo_move_to(cr, x - 6, top + 12);
        cairo_curve_to(cr, x + w * 0.25, top + 4, x + w * 0.35, top, x + w / 2, top - 4);
        cairo_curve_to(cr, x + w * 0.65, top, x + w * 0.75, top + 4, x + w + 6, top + 12);
        cairo_close_path(cr);
        cairo_fill(cr);
        // About two houses in three get a window. With lit set to false nothing is drawn from rng
        // here, so that flag changes the sequence for the houses that follow.
        if (lit && rng.Below(3) != 0) {
            // The ranges keep the 8 px window on the wall and under the eaves. For the narrowest
            // house, w = 40, it starts 10 to 20 px from x and ends by 28, while the wall reaches
            // to 36.
            const double wx = x + rng.Uniform(10, w - 20), wy = top + rng.Uniform(14, 22);
            Glow(cr, wx + 4, wy + 4, 12, light, 0.35);
            SetColour(cr, light, 0.85);
            cairo_rectangle(cr, wx, wy, 8, 8);
            cairo_fill(cr);
        }
        // The gap of 2 to 10 px is smaller than two 6 px overhangs together, so neighbouring eaves
        // always overlap and the roofs read as one row.
        x += w + rng.Uniform(2, 10);
    }
}

// Scatters flakes over the full height, the lyric rows included; a caller that wants clear ground
// has to paint it afterwards.
void Snowfall(cairo_t* cr, SeededRng& rng, int count, double maxRadius) {
    for (int i = 0; i < count; ++i) {
        const double r = rng.Uniform(0.5, maxRadius);
        cairo_set_source_rgba(cr, 1, 1, 1, rng.Uniform(0.4, 0.9));
        cairo_arc(cr, rng.Uniform(0, kW), rng.Uniform(0, kH), r, 0, 2 * kPi);
        cairo_fill(cr);
    }
}

void Rain(cairo_t* cr, SeededRng& rng, int count, double alpha) {
    // Drawn once for each call, so all drops of one shower fall in parallel. An 18 px drop at
    // slant 0.35 moves 6.3 px sideways.
    const double slant = rng.Uniform(0.15, 0.35);
    cairo_set_line_width(cr, 0.8);
    for (int i = 0; i < count; ++i) {
        const double x = rng.Uniform(-20, kW), y = rng.Uniform(-10, kH);
        const double len = rng.Uniform(8, 18);
        cairo_set_source_rgba(cr, 0.85, 0.9, 1.0, alpha * rng.Uniform(0.4, 1));
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + len * slant, y + len);
        cairo_stroke(cr);
    }
}

struct Point {
    double x, y;
};

// A branch growing from (x, y) in `angle` (radians, 0 = right, y down);
// the tips are collected for blossoms or leaves.
void Branch(cairo_t* cr, SeededRng& rng, double x, double y, double angle, double length,
            double width, int depth, Rgb c, std::vector<Point>& tips) {
    // The bend turns only the direction of the point halfway along; the far end stays on the
    // straight line given by angle and length.
    const double bend = rng.Uniform(-0.35, 0.35);
    const double x1 = x + std::cos(angle) * length, y1 = y + std::sin(angle) * length;
    const double mx = x + std::cos(angle + bend) * length * 0.5;
    const double my = y + std::sin(angle + bend) * length * 0.5;
    SetColour(cr, c);
    cairo_set_line_width(cr, width);
    // Round ends cover the joints where thinner child branches leave at another angle. The cap
    // stays set on the context after the return.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, x, y);
    cairo_curve_to(cr, mx, my, mx, my, x1, y1);
    cairo_stroke(cr);
    // Ends the recursion on whichever limit comes first. With the values used in this file it is
    // depth: a width of 9 is still about 1.33 after four steps of 0.62.
    if (depth == 0 || width < 1.0) {
        tips.push_back({x1, y1});
        return;
    }
    // Every segment adds exactly one point, an inner one near its middle and a last one at its
    // end. With depth 4 and two or three children each time, that makes from 31 (1+2+4+8+16) to
    // 121 (1+3+9+27+81) points.
    tips.push_back({mx, my});
    const int children = 2 + rng.Below(2);
    for (int i = 0; i < children; ++i)
        Branch(cr, rng, x1, y1, angle + rng.Uniform(-0.8, 0.8), length * rng.Uniform(0.55, 0.75),
               width * 0.62, depth - 1, c, tips);
}

// Five round petals 72 degrees apart around a darker heart. They reach 1.15 * r from the centre,
// and being filled separately they look denser where they overlap.
void Blossom(cairo_t* cr, double x, double y, double r, double turn, double alpha) {
    for (int k = 0; k < 5; ++k) {
        const double a = turn + k * 2 * kPi / 5;
        cairo_set_source_rgba(cr, 1.0, 0.78, 0.86, alpha);
        cairo_arc(cr, x + std::cos(a) * r * 0.6, y + std::sin(a) * r * 0.6, r * 0.55, 0, 2 * kPi);
        cairo_fill(cr);
    }
    cairo_set_source_rgba(cr, 0.95, 0.45, 0.6, alpha);
    cairo_arc(cr, x, y, r * 0.25, 0, 2 * kPi);
    cairo_fill(cr);
}

void Leaf(cairo_t* cr, double x, double y, double r, double turn, Rgb c, double alpha) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, turn);
    cairo_move_to(cr, 0, -r);
    // Ten corners, 36 degrees apart, alternate between 0.45 * r and r, which gives a star with
    // five points. The last one, k = 10, falls on the starting corner again.
    for (int k = 1; k <= 10; ++k) {
        const double a = -kPi / 2 + k * 2 * kPi / 10;
        const double rr = (k % 2 == 0) ? r : r * 0.45;
        cairo_line_to(cr, std::cos(a) * rr, std::sin(a) * rr);
    }
    cairo_close_path(cr);
    // The turned outline survives the restore, so the colour and fill below work without the
    // rotation still in force.
    cairo_restore(cr);
    SetColour(cr, c, alpha);
    cairo_fill(cr);
}

void Firework(cairo_t* cr, SeededRng& rng, double x, double y, double r, Rgb c) {
    Glow(cr, x, y, r * 1.2, c, 0.25);
    // Between 24 and 35 rays. Even at 35 they are about 0.18 radians apart, more than the 0.1 that
    // two neighbours can move towards each other, so rays never cross.
    const int rays = 24 + rng.Below(12);
    cairo_set_line_width(cr, 1.0);
    for (int i = 0; i < rays; ++i) {
        const double a = i * 2 * kPi / rays + rng.Uniform(-0.05, 0.05);
        const double len = r * rng.Uniform(0.75, 1.0);
        // Each ray needs a gradient of its own, because a linear gradient has to run along the
        // ray's direction. It is clear at the centre, strongest in colour at 70% and white at the
        // tip.
        cairo_pattern_t* g =
            cairo_pattern_create_linear(x, y, x + std::cos(a) * len, y + std::sin(a) * len);
        AddStop(g, 0, c, 0.0);
        AddStop(g, 0.7, c, 0.9);
        AddStop(g, 1, {1, 1, 1}, 0.9);
        cairo_set_source(cr, g);
        // Leaves the first fifth of the ray out, so the centre stays open and does not clot where
        // all rays meet.
        cairo_move_to(cr, x + std::cos(a) * len * 0.2, y + std::sin(a) * len * 0.2);
        cairo_line_to(cr, x + std::cos(a) * len, y + std::sin(a) * len);
        cairo_stroke(cr);
        cairo_pattern_destroy(g);
    }
}

// Darkens the band the lyric line is drawn over, so white text reads.
void LyricShade(cairo_t* cr, double strength) {
    // Fades from nothing 80 px above the bottom edge to the full strength at it. This is no
    // guarantee of contrast: white under a strength of 0.4 is still 0.6 in the last row. The fixed
    // limit is the work of KeepLyricBandDark. On a transparent layer the fade itself becomes
    // translucent black that darkens what lies below.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, kH - 80, 0, kH);
    cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, strength);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, 0, kH - 80, kW, 80);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

// Sky and distance: everything behind the scene's own ground.
void PaintDistance(cairo_t* cr, SceneKind kind, const Palette& p, SeededRng& rng) {
    Sky(cr, p);
    // Only night scenes draw from rng here, so the same seed leads to a different layout in day
    // and night scenes.
    if (p.night) Stars(cr, rng, 60 + rng.Below(60), p.horizonY * 0.8);
    switch (kind) {
        case SceneKind::MoonWater:
        case SceneKind::HarbourNight:
        case SceneKind::SnowyStation:
            Moon(cr, rng.Uniform(50, kW - 50), rng.Uniform(28, 60), rng.Uniform(9, 15), p.light);
            break;
        case SceneKind::SunsetSea:
        case SceneKind::AutumnLeaves:
        case SceneKind::MountainPass: {
            const double x = rng.Uniform(60, kW - 60);
            // The sun sits 6 px above the horizon and is painted before the hills. The ridge below
            // has an alpha of 0.85, so the disc still shines through faintly where the hills cover
            // it.
            Glow(cr, x, p.horizonY - 6, 90, p.light, 0.55);
            SetColour(cr, Mix(p.light, {1, 0.6, 0.3}, 0.4));
            cairo_arc(cr, x, p.horizonY - 6, rng.Uniform(14, 20), 0, 2 * kPi);
            cairo_fill(cr);
            break;
        }
        default:
            break;
    }
    if (!p.night || kind == SceneKind::RainStreet)
        Clouds(cr, rng, 3 + rng.Below(3), p.horizonY * 0.7, Mix(p.skyLow, {1, 1, 1}, 0.3), 0.35);
    // Six to nine segments with tops up to 46 px above the horizon. The base lies just above the
    // horizon, so the water or the second ridge painted next hides its lower part.
    Ridge(cr, rng, p.horizonY - 6, 40, 6 + rng.Below(4), p.far, 0.85);
    // HarbourNight gets no reflection here because PaintForeground draws one under each of its
    // boats.
    if (HasWater(kind)) {
        Water(cr, p);
        if (kind != SceneKind::HarbourNight)
            Shimmer(cr, rng, kW * rng.Uniform(0.3, 0.7), p.horizonY, 40, p.light, 0.5);
    } else {
        // Fully opaque and closed to the bottom edge, so this ridge is also the ground for scenes
        // without water.
        Ridge(cr, rng, p.horizonY + 6, 18, 8, Mix(p.far, p.near, 0.5), 1.0);
    }
}

// The scene's own foreground, on a transparent surface above it.
void PaintForeground(cairo_t* cr, SceneKind kind, const Palette& p, SeededRng& rng) {
    // Each case paints from back to front and takes its heights from the horizon or the bottom
    // edge, so the pieces line up with what PaintDistance made from the same palette.
    switch (kind) {
        case SceneKind::HarbourNight: {
            SetColour(cr, p.near);
            cairo_rectangle(cr, 0, p.horizonY + 30, kW * rng.Uniform(0.3, 0.5), 12);
            cairo_fill(cr);
            // Each boat is finished with its lamp and reflection before the next one, so a later
            // boat may cover an earlier reflection. The shimmer starts 6 px below the deck, at the
            // bottom of a hull of scale 1.
            for (int i = 0; i < 4; ++i) {
                const double x = rng.Uniform(20, kW - 20), y = p.horizonY + rng.Uniform(8, 50);
                Boat(cr, x, y, rng.Uniform(0.6, 1.2), p.near);
                Glow(cr, x + 2, y - 10, 10, p.light, 0.6);
                Shimmer(cr, rng, x, y + 6, 12, p.light, 0.45);
            }
            break;
        }
        case SceneKind::SnowyStation: {
            Rooftops(cr, rng, p.horizonY + 20, p.near, true, p.light);
            // Snow falls before the ground is painted, and the ground is opaque. Flakes lower than
            // 44 px below the horizon are therefore covered, which also hides the feet of the
            // houses.
            Snowfall(cr, rng, 70, 1.4);
            // Snow on the ground, dimming towards the lyric line.
            cairo_pattern_t* snow = cairo_pattern_create_linear(0, p.horizonY + 44, 0, kH);
            AddStop(snow, 0, {0.88, 0.90, 0.96});
            AddStop(snow, 1, {0.42, 0.46, 0.58});
            cairo_set_source(cr, snow);
            cairo_rectangle(cr, 0, p.horizonY + 44, kW, kH);
            cairo_fill(cr);
            cairo_pattern_destroy(snow);
            cairo_set_source_rgba(cr, 0.25, 0.25, 0.32, 0.9);
            cairo_set_line_width(cr, 2);
            // Two rails, 12 px apart, across the whole width.
            for (double y : {p.horizonY + 58, p.horizonY + 70}) {
                cairo_move_to(cr, 0, y);
                cairo_line_to(cr, kW, y);
                cairo_stroke(cr);
            }
            // Lamp posts go last so that they stand in front of the houses. They end 44 px below
            // the horizon, exactly where the snow begins, so the two offsets must change together.
            for (double x = rng.Uniform(20, 60); x < kW; x += rng.Uniform(70, 110)) {
                SetColour(cr, p.near);
                cairo_rectangle(cr, x, p.horizonY + 4, 3, 40);
                cairo_fill(cr);
                Glow(cr, x + 1.5, p.horizonY + 4, 20, p.light, 0.7);
            }
            break;
        }
        case SceneKind::MountainPass: {
            Ridge(cr, rng, p.horizonY + 30, 50, 5, Mix(p.near, p.far, 0.35), 1.0);
            Ridge(cr, rng, kH - 25, 30, 4, p.near, 1.0);
            cairo_set_source_rgba(cr, 0.9, 0.85, 0.75, 0.55);
            cairo_set_line_width(cr, 3);
            // The road enters at the bottom edge and ends at 60% of the width, 20 px below the
            // horizon. Its control points lie on opposite sides, at 70% and 20%, and that gives it
            // the S bend. It comes after both ridges, or they would cover it.
            cairo_move_to(cr, kW * rng.Uniform(0.1, 0.3), kH);
            cairo_curve_to(cr, kW * 0.7, kH - 40, kW * 0.2, p.horizonY + 40, kW * 0.6,
                           p.horizonY + 20);
            cairo_stroke(cr);
            break;
        }
        case SceneKind::LanternAlley: {
            Rooftops(cr, rng, p.horizonY + 10, p.near, true, p.light);
            // The cord starts outside the left edge, so the first piece seems to come from beyond
            // the picture.
            double prevX = -10, prevY = 40;
            cairo_set_source_rgba(cr, 0.1, 0.05, 0.05, 0.9);
            cairo_set_line_width(cr, 1);
            // The bound lies 20 px past the right edge, so the last lantern can hang half outside.
            for (double x = 20; x < kW + 20; x += rng.Uniform(42, 60)) {
                const double y = 50 + rng.Uniform(0, 20);
                cairo_move_to(cr, prevX, prevY);
                // Both control points are 12 px below the ends, which makes the cord sag 9 px in
                // its middle (three quarters of 12).
                cairo_curve_to(cr, (prevX + x) / 2, prevY + 12, (prevX + x) / 2, y + 12, x, y);
                cairo_stroke(cr);
                Lantern(cr, x, y + 14, rng.Uniform(8, 12), {0.95, 0.25, 0.15});
                // Lantern has changed the source, so the cord's colour is set again for the next
                // piece; the line width needs no reset because Lantern strokes nothing.
                cairo_set_source_rgba(cr, 0.1, 0.05, 0.05, 0.9);
                prevX = x;
                prevY = y;
            }
            break;
        }
        case SceneKind::RainStreet: {
            Rooftops(cr, rng, p.horizonY + 20, p.near, true, p.light);
            SetColour(cr, Mix(p.near, p.water, 0.5));
            // The street covers the lower walls from 40 px below the horizon. The reflections
            // start 2 px below its edge and the rain goes over everything, so this order has to
            // stay.
            cairo_rectangle(cr, 0, p.horizonY + 40, kW, kH);
            cairo_fill(cr);
            for (int i = 0; i < 3; ++i)
                Shimmer(cr, rng, rng.Uniform(30, kW - 30), p.horizonY + 42, 14, p.light, 0.4);
            Rain(cr, rng, 260, 0.5);
            break;
        }
        case SceneKind::SunsetSea: {
            SetColour(cr, p.near);
            // A dark slope from the right edge, 10 px below the horizon, down to 55% of the width
            // at the bottom. The boat keeps to the left, between 20% and 45%, to stay clear of it.
            cairo_move_to(cr, kW, p.horizonY + 10);
            cairo_curve_to(cr, kW * 0.8, p.horizonY + 20, kW * 0.75, kH - 30, kW * 0.55, kH);
            cairo_line_to(cr, kW, kH);
            cairo_close_path(cr);
            cairo_fill(cr);
            Boat(cr, kW * rng.Uniform(0.2, 0.45), p.horizonY + 20, 0.8, p.near);
            for (int i = 0; i < 3; ++i) {  // gulls
                // The range stays valid because this scene's horizon is at least 118, which puts
                // the upper bound at 78 or more.
                const double x = rng.Uniform(30, kW - 60), y = rng.Uniform(30, p.horizonY - 40);
                cairo_set_source_rgba(cr, 0.15, 0.08, 0.1, 0.8);
                cairo_set_line_width(cr, 1.3);
                cairo_move_to(cr, x - 6, y);
                cairo_curve_to(cr, x - 3, y - 4, x - 1, y - 3, x, y);
                cairo_curve_to(cr, x + 1, y - 3, x + 3, y - 4, x + 6, y);
                cairo_stroke(cr);
            }
            break;
        }
        case SceneKind::MoonWater: {
            const double x = rng.Uniform(80, kW - 80);
            Shimmer(cr, rng, x, p.horizonY, 30, p.light, 0.7);
            cairo_set_source_rgba(cr, 0.02, 0.03, 0.05, 0.95);
            cairo_set_line_width(cr, 1.2);
            for (int i = 0; i < 40; ++i) {  // reeds at the shore
                // Reeds grow only in the outer 70 px on either side, so the middle of the water
                // and its reflection stay open. They are rooted at the bottom edge and cross the
                // lyric rows.
                const double rx = rng.Below(2) ? rng.Uniform(0, 70) : rng.Uniform(kW - 70, kW);
                cairo_move_to(cr, rx, kH);
                cairo_curve_to(cr, rx, kH - 30, rx + rng.Uniform(-8, 8), kH - 50,
                               rx + rng.Uniform(-12, 12), kH - rng.Uniform(40, 90));
                cairo_stroke(cr);
            }
            break;
        }
        case SceneKind::CherryBlossom:
        case SceneKind::AutumnLeaves: {
            Ridge(cr, rng, kH - 30, 20, 5, Mix(p.near, p.far, 0.5), 1.0);
            // A temple roof or a small shrine gate in the middle distance.
            SetColour(cr, Mix(p.near, p.far, 0.3));
            const double gx = rng.Uniform(80, kW - 80), gy = kH - 60;
            // Two posts and two beams, all symmetrical around gx, go into one path and one fill.
            // With cairo's default winding rule the crossings stay filled instead of turning into
            // holes.
            cairo_rectangle(cr, gx - 22, gy - 30, 4, 40);
            cairo_rectangle(cr, gx + 18, gy - 30, 4, 40);
            cairo_rectangle(cr, gx - 30, gy - 34, 60, 5);
            cairo_rectangle(cr, gx - 24, gy - 24, 48, 3);
            cairo_fill(cr);
            // Round crowns of blossom or maple trees along the hill.
            const bool blossom = kind == SceneKind::CherryBlossom;
            // Two shades for each kind of tree; every puff below picks one of them, which gives
            // the crown its depth.
            const Rgb crowns[] = {blossom ? Rgb{1.0, 0.78, 0.85} : Rgb{0.88, 0.25, 0.1},
                                  blossom ? Rgb{0.98, 0.86, 0.9} : Rgb{0.95, 0.55, 0.15}};
            for (int t = 0; t < 4; ++t) {
                const double tx = rng.Uniform(0, kW), ty = kH - rng.Uniform(25, 45);
                // A tree too close to the gate is dropped, not moved, so a picture may have fewer
                // than four trees.
                if (std::abs(tx - gx) < 45) continue;
                SetColour(cr, p.near);
                cairo_rectangle(cr, tx - 2, ty, 4, kH - ty);
                cairo_fill(cr);
                // A crown is 26 soft glows heaped around the top of the trunk. They are spread up
                // to 22 px to each side and 26 px upwards, and with radii up to 11 the crown is at
                // most 66 px wide.
                for (int k = 0; k < 26; ++k)
                    Glow(cr, tx + rng.Uniform(-22, 22), ty - rng.Uniform(0, 26), rng.Uniform(6, 11),
                         crowns[rng.Below(2)], 0.9);
            }
            break;
        }
        case SceneKind::Festival: {
            const Rgb colours[] = {{1, 0.4, 0.5}, {0.5, 0.8, 1}, {1, 0.85, 0.4}, {0.6, 1, 0.6}};
            for (int i = 0; i < 3; ++i) {
                // Bursts keep at least 50 px above the horizon, so most of each one is seen
                // against the sky.
                const double x = rng.Uniform(50, kW - 50), y = rng.Uniform(30, p.horizonY - 50);
                const Rgb c = colours[rng.Below(4)];
                Firework(cr, rng, x, y, rng.Uniform(25, 45), c);
            }
            // With its base only 14 px above the bottom edge, the town leaves the water above the
            // roofs visible. It is painted last, in front of the fireworks.
            Rooftops(cr, rng, kH - 14, p.near, true, p.light);
            break;
        }
    }
}

// The framing layer of "_b" pictures: what falls or hangs in front of the scene.
void PaintFraming(cairo_t* cr, SceneKind kind, const Palette& p, SeededRng& rng) {
    std::vector<Point> tips;
    switch (kind) {
        case SceneKind::CherryBlossom: {
            const bool left = rng.Below(2) == 0;
            // The branch starts 5 px outside a randomly chosen side, which hides its cut end. An
            // angle of 0.35 points right and slightly down; kPi - 0.35 is its mirror image,
            // pointing left with the same fall.
            Branch(cr, rng, left ? -5 : kW + 5, rng.Uniform(0, 40), left ? 0.35 : kPi - 0.35, 90, 9,
                   4, {0.22, 0.14, 0.14}, tips);
            // The branch must be complete before this loop, so that the blossoms cover the wood.
            // Three for each point make 93 to 363 of them.
            for (const Point& t : tips)
                for (int k = 0; k < 3; ++k)
                    Blossom(cr, t.x + rng.Uniform(-8, 8), t.y + rng.Uniform(-8, 8),
                            rng.Uniform(4, 7), rng.Uniform(0, kPi), 0.9);
            // Loose small blossoms over the whole picture, as if falling; they are fainter than
            // those on the branch.
            for (int i = 0; i < 40; ++i)
                Blossom(cr, rng.Uniform(0, kW), rng.Uniform(0, kH), rng.Uniform(1.5, 3),
                        rng.Uniform(0, kPi), 0.7);
            break;
        }
        case SceneKind::AutumnLeaves: {
            const Rgb leaves[] = {{0.85, 0.15, 0.08}, {0.95, 0.45, 0.1}, {0.95, 0.7, 0.15}};
            const bool left = rng.Below(2) == 0;
            Branch(cr, rng, left ? -5 : kW + 5, rng.Uniform(0, 30), left ? 0.4 : kPi - 0.4, 85, 8,
                   4, {0.2, 0.1, 0.06}, tips);
            // Three leaves for each point, each moved by up to 9 px so that they do not sit in a
            // line along the twigs.
            for (const Point& t : tips)
                for (int k = 0; k < 3; ++k)
                    Leaf(cr, t.x + rng.Uniform(-9, 9), t.y + rng.Uniform(-9, 9), rng.Uniform(5, 8),
                         rng.Uniform(0, kPi), leaves[rng.Below(3)], 0.92);
            for (int i = 0; i < 22; ++i)
                Leaf(cr, rng.Uniform(0, kW), rng.Uniform(0, kH), rng.Uniform(3, 6),
                     rng.Uniform(0, kPi), leaves[rng.Below(3)], 0.85);
            break;
        }
        case SceneKind::SnowyStation:
            // Three times as many flakes as in the foreground and larger ones, so this snow seems
            // nearer to the viewer.
            Snowfall(cr, rng, 220, 2.2);
            break;
        case SceneKind::RainStreet:
            Rain(cr, rng, 320, 0.55);
            break;
        case SceneKind::LanternAlley:
        case SceneKind::Festival:
            // A row along the top edge, drawn without a cord. Its centres lie between 16 and 30
            // px, above the ones LanternAlley hangs at 64 to 84.
            for (double x = rng.Uniform(10, 30); x < kW; x += rng.Uniform(50, 70))
                Lantern(cr, x, rng.Uniform(16, 30), rng.Uniform(9, 13), {0.95, 0.3, 0.12});
            break;
        case SceneKind::MoonWater:
        case SceneKind::HarbourNight:
            // Fireflies or harbour lights drifting in the dark.
            for (int i = 0; i < 18; ++i)
                Glow(cr, rng.Uniform(0, kW), rng.Uniform(kH * 0.3, kH), rng.Uniform(4, 8),
                     {0.9, 1.0, 0.6}, 0.8);
            break;
        case SceneKind::SunsetSea:
        case SceneKind::MountainPass: {
            // Pine boughs from one side.
            const bool left = rng.Below(2) == 0;
            // A depth of 3 gives 15 to 40 points, fewer than for blossom or maple, because each of
            // them carries a much larger tuft.
            Branch(cr, rng, left ? -5 : kW + 5, rng.Uniform(10, 50), left ? 0.2 : kPi - 0.2, 80, 7,
                   3, p.near, tips);
            for (const Point& t : tips) {
                cairo_save(cr);
                cairo_translate(cr, t.x, t.y);
                // Wide, flat ellipses stand for the needles. The scale is undone before the fill,
                // which leaves the path as it was built.
                cairo_scale(cr, rng.Uniform(14, 22), rng.Uniform(5, 8));
                cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
                cairo_restore(cr);
                SetColour(cr, Mix(p.near, {0.05, 0.15, 0.08}, 0.5), 0.95);
                cairo_fill(cr);
            }
            break;
        }
    }
}

}  // namespace

// Maps a picture or folder name to a scene, the same one for the same name. All digits in the name
// are read as one number, wherever they stand. The last character counts as a letter from a = 1,
// so names are expected in lower case, but it matters only for names starting with "elv".
SceneKind SceneKindFor(const std::string& name) {
    // Spread neighbouring numbers over different scenes: the number, a
    // trailing letter and the prefix each move the choice.
    int number = 0, letter = 0, prefix = 0;
    for (char c : name) {
        if (std::isdigit(static_cast<unsigned char>(c))) number = number * 10 + (c - '0');
    }
    if (!name.empty() && std::isalpha(static_cast<unsigned char>(name.back())))
        letter = name.back() - 'a' + 1;
    if (name.rfind("est", 0) == 0) prefix = 4;
    // Without a letter, or with an a, these names are always a Festival. Other letters move the
    // choice: elv5b gives (15 + 2) % 9 = 8.
    if (name.rfind("elv", 0) == 0)
        return letter != 0 && letter != 1 ? static_cast<SceneKind>((number * 3 + letter) % 9)
                                          : SceneKind::Festival;
    // Runs through all scenes in order, starting from 1. The number must be at least 1, since 0
    // would give -1, which is no scene.
    if (name.rfind("ebg", 0) == 0) return static_cast<SceneKind>((number - 1) % kSceneKindCount);
    // Because 7 and 9 share no factor, nine numbers in a row give nine different values. The
    // number 1 gives 7, or 2 with the "est" prefix: (7 + 4) % 9. Only the values 0 to 8 are
    // reached this way.
    return static_cast<SceneKind>((number * 7 + prefix) % 9);
}

// The caller owns the returned surface and must release it with cairo_surface_destroy. The surface
// starts fully transparent, and the two layers painted over others keep that wherever nothing is
// drawn.
cairo_surface_t* PaintPicture(PictureRole role, const std::string& kindName,
                              const std::string& seedName) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPictureWidthPx, kPictureHeightPx);
    cairo_t* cr = cairo_create(surface);
    const SceneKind kind = SceneKindFor(kindName);
    // The palette comes from the kind's name, so every picture of one folder
    // shares its light; the layout comes from the picture's own name.
    SeededRng paletteRng(SeedFromName(kindName));
    const Palette p = PaletteFor(kind, paletteRng);
    // A separate generator, so the draws for the palette do not shift the layout. A Background and
    // a Stage with the same two names get exactly the same distance, since both begin with the
    // same pass on a fresh sequence.
    SeededRng rng(SeedFromName(seedName));
    switch (role) {
        case PictureRole::Background:
            PaintDistance(cr, kind, p, rng);
            LyricShade(cr, 0.35);
            break;
        case PictureRole::Stage:
            PaintDistance(cr, kind, p, rng);
            PaintForeground(cr, kind, p, rng);
            LyricShade(cr, 0.4);
            break;
        // Here the foreground is the first pass to use the sequence, so with equal names its
        // layout still differs from that of a Stage, where the distance has used up draws before
        // it.
        case PictureRole::OverBackground:
            PaintForeground(cr, kind, p, rng);
            LyricShade(cr, 0.3);
            break;
        // This layer gets no shade of its own; flakes and petals reach the bottom rows as bright
        // as they were painted.
        case PictureRole::OverStage:
            PaintFraming(cr, kind, p, rng);
            break;
    }
    // Releases only the context; the surface lives on through the reference that is returned. The
    // flush after it finishes pending drawing, so the pixels can be read directly.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

}  // namespace tovi::imagekit
