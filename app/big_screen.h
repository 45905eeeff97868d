// The main window at any size: the standard layout scaled by one zoom and
// centred in the drawing area, worked out in device pixels so that text and
// art are drawn at the screen's own resolution (a HiDPI scale factor
// included) instead of being enlarged from a standard-sized bitmap. At the
// standard size and scale factor 1 every rectangle is the standard one.
#pragma once

#include "app/layout.h"

namespace tovi {

// From this zoom over the standard size (in canvas units, whatever the
// scale factor) the window counts as a big screen, which shows the coming
// lyric line and the intro's countdown beside the standard look.
inline constexpr double kBigScreenZoom = 1.5;

struct ScreenLayout {
    int widthPx = 0;  // the drawing surface, in device pixels
    int heightPx = 0;
    int scaleFactor = 1;  // device pixels per canvas unit
    double zoom = 1;      // device pixels per standard pixel
    int originXPx = 0;    // where the standard surface's origin lies
    int originYPx = 0;
    bool big = false;

    bool operator==(const ScreenLayout&) const = default;

    // A length of the standard layout in device pixels, never below 1.
    int Scale(int standardPx) const;
    // A rectangle of the standard layout in device pixels. Edges are
    // rounded, not sizes, so neighbours stay neighbours.
    Rect ToDevice(const Rect& standard) const;
    // The canvas area (in canvas units) that covers `device`.
    Rect ToCanvas(const Rect& device) const;
    // A point on the canvas in standard coordinates, for hit tests.
    void ToStandard(int canvasX, int canvasY, int& x, int& y) const;
    Rect Picture() const { return ToDevice(kPictureArea); }
};

// The lyric band over `picture` (both in device pixels): the lower quarter
// of the picture, as on the standard screen, or on the big screen its lower
// third, which holds the coming line too.
Rect ScreenLyricBand(const ScreenLayout& layout, const Rect& picture);

// Where the big screen's band puts its lines, relative to the band: the
// current line's box as tall as on the standard screen (an eighth of the
// picture), the coming line's smaller beneath it, and the countdown's
// dots in a row above the line's first word.
struct BigBandBoxes {
    Rect line;
    Rect preview;
    double dotCentreY = 0;
    double dotDiameter = 0;
};
BigBandBoxes BigBandLayout(const Rect& band);

// The layout for a drawing area of `width` × `height` canvas units at
// `scaleFactor`. An area smaller than the standard surface is laid out as
// the standard size (the window never asks for less).
ScreenLayout LayOutScreen(int width, int height, int scaleFactor);

inline ScreenLayout StandardLayout() {
    const Rect s = SurfaceRect();
    return LayOutScreen(s.width, s.height, 1);
}

}  // namespace tovi
