/*
 * Steps the picture's opacity for one tick: doubling after the start, then stairs down towards the
 * end.
 */
#include "app/layout.h"

namespace tovi {

double NextFadeLevel(double fade, int nowMs, int startMs, int endMs, int kind) {
    const int windowMs = kind == 3 ? 1600 : 600;
    if (nowMs == endMs) {
        fade = 0;
    } else if (endMs <= nowMs + windowMs) {
        int b = nowMs + windowMs - endMs;
        if (b > 600) b = 600;
        const int step = b == 0 ? 500 : 600 - b;
        // Integer division makes stairs of 0.2: b = 250 leaves step 350, so 0.6.
        fade = (step / 100) * 0.2;
    } else if (nowMs > startMs) {
        fade *= 2;
    }
    return fade > 1 ? 1 : fade;
}

}  // namespace tovi
