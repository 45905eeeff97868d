/*
 * Works out where the standard layout lies in a window of any size, and converts between standard,
 * device and canvas coordinates. LayOutScreen fixes the zoom and the origin, and the ScreenLayout
 * methods convert with them. The band functions then divide the picture's lower part for the
 * lyrics.
 */
#include "app/big_screen.h"

#include <algorithm>
#include <cmath>

namespace tovi {

int ScreenLayout::Scale(int standardPx) const {
    return std::max(1, static_cast<int>(std::lround(standardPx * zoom)));
}

// At zoom 1.5 and origin 0, x 1 and width 1 give edges 2 and 3; a neighbour starting at 2 also
// begins at 3, so no gap or overlap appears.
Rect ScreenLayout::ToDevice(const Rect& r) const {
    auto at = [this](int standardPx, int originPx) {
        return originPx + static_cast<int>(std::lround(standardPx * zoom));
    };
    const int x = at(r.x, originXPx), y = at(r.y, originYPx);
    return {x, y, at(r.Right(), originXPx) - x, at(r.Bottom(), originYPx) - y};
}

// Near edges round down and far edges up, for coordinates not below zero. At factor 2, x 3 and
// width 4 become x 1 and width 3.
Rect ScreenLayout::ToCanvas(const Rect& d) const {
    const int f = scaleFactor;
    const int x = d.x / f, y = d.y / f;
    return {x, y, (d.Right() + f - 1) / f - x, (d.Bottom() + f - 1) / f - y};
}

// floor keeps a point just before the origin negative; a plain cast would turn -0.5 into 0, inside
// the layout.
void ScreenLayout::ToStandard(int canvasX, int canvasY, int& x, int& y) const {
    x = static_cast<int>(std::floor((canvasX * scaleFactor - originXPx) / zoom));
    y = static_cast<int>(std::floor((canvasY * scaleFactor - originYPx) / zoom));
}

Rect ScreenLyricBand(const ScreenLayout& layout, const Rect& picture) {
    if (!layout.big) return LyricBand(picture);
    const int height = picture.height / 3;
    return {picture.x, picture.y + picture.height - height, picture.width, height};
}

BigBandBoxes BigBandLayout(const Rect& band) {
    // Shares of the band's height (a third of the picture's): the line's box
    // is 3/8 of it, an eighth of the picture. A line's drawn height is about
    // 1.45 times its box (the fonts' ascent and descent), which the gaps allow.
    auto box = [&band](double top, double height) {
        return Rect{0, static_cast<int>(band.height * top), band.width,
                    std::max(1, static_cast<int>(band.height * height))};
    };
    BigBandBoxes boxes;
    // In a band 240 high the line's box starts at 33 and is 90 high; the preview starts at 163 and
    // is 48 high.
    boxes.line = box(0.14, 0.375);
    boxes.preview = box(0.68, 0.2);
    boxes.dotCentreY = band.height * 0.07;
    boxes.dotDiameter = band.height * 0.09;
    return boxes;
}

ScreenLayout LayOutScreen(int width, int height, int scaleFactor) {
    const Rect s = SurfaceRect();
    ScreenLayout layout;
    layout.scaleFactor = std::max(1, scaleFactor);
    layout.widthPx = std::max(width, s.width) * layout.scaleFactor;
    layout.heightPx = std::max(height, s.height) * layout.scaleFactor;
    // The smaller ratio lets the whole surface fit, and the origin halves what is left over.
    layout.zoom = std::min(static_cast<double>(layout.widthPx) / s.width,
                           static_cast<double>(layout.heightPx) / s.height);
    layout.originXPx = (layout.widthPx - static_cast<int>(std::lround(s.width * layout.zoom))) / 2;
    layout.originYPx =
        (layout.heightPx - static_cast<int>(std::lround(s.height * layout.zoom))) / 2;
    // Dividing by the scale factor keeps a standard-sized window at factor 2 from counting as big:
    // its zoom is 2, but 2 / 2 is 1.
    layout.big = layout.zoom / layout.scaleFactor >= kBigScreenZoom;
    return layout;
}

}  // namespace tovi
