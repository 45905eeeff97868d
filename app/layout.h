// The main window's fixed geometry, in pixels, derived from the picture area.
#pragma once

namespace tovi {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    constexpr int Right() const { return x + width; }
    constexpr int Bottom() const { return y + height; }
    constexpr bool Contains(int px, int py) const {
        return px >= x && py >= y && px < Right() && py < Bottom();
    }
    bool operator==(const Rect&) const = default;
};

inline constexpr Rect kPictureArea{16, 16, 320, 224};
inline constexpr int kControlBarHeight = 40;

constexpr Rect LyricBand(const Rect& r) {
    const int height = r.height / 4;
    return {r.x, r.y + r.height - height, r.width, height};
}

constexpr Rect Union(const Rect& a, const Rect& b) {
    const int x = a.x < b.x ? a.x : b.x, y = a.y < b.y ? a.y : b.y;
    const int right = a.Right() > b.Right() ? a.Right() : b.Right();
    const int bottom = a.Bottom() > b.Bottom() ? a.Bottom() : b.Bottom();
    return {x, y, right - x, bottom - y};
}

constexpr Rect ContentRect() {
    return Union(kPictureArea, LyricBand(kPictureArea));
}

constexpr Rect ControlBarRect() {
    const Rect c = ContentRect();
    return {0, c.y + c.height, c.width, kControlBarHeight};
}

constexpr int RoundUp32(int value) {
    return (value + 31) / 32 * 32;
}

constexpr Rect SurfaceRect() {
    const Rect all = Union(ContentRect(), ControlBarRect());
    return {0, 0, RoundUp32(all.Right() + all.x), RoundUp32(all.height + 2 * all.x)};
}

// The title box of the title page inside `r`.
constexpr Rect TitleBox(const Rect& r) {
    const int x = r.x + r.width / 10, y = r.y + r.height / 10;
    return {x, y, r.width - 2 * x, static_cast<int>(0.9 * (r.height - 2 * y))};
}

// The wipe's share of the lyric line at `nowMs`, 0 to 100: it leads the
// segment's display span by 300 ms. A span of zero length is fully sung
// once reached.
constexpr int LyricPercent(int nowMs, int displayStartMs, int displayEndMs) {
    if (displayStartMs >= nowMs + 300) return 0;
    const int span = displayEndMs - displayStartMs;
    if (span <= 0) return 100;
    const long long percent = (static_cast<long long>(nowMs) - displayStartMs + 300) * 100 / span;
    return percent > 100 ? 100 : static_cast<int>(percent);
}

// The picture's opacity for the next timer tick. `kind` 3 (ending) fades
// over 1600 ms, every other kind over 600 ms.
double NextFadeLevel(double fade, int nowMs, int startMs, int endMs, int kind);

}  // namespace tovi
