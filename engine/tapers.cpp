/*
 * Computes the seven tapers once, on first use, and hands out references into that shared set, so
 * callers pay for a lookup instead of cosines.
 */
#include "engine/tapers.h"

#include <cmath>
#include <numbers>

namespace tovi {
namespace {

struct TaperSet {
    std::array<Taper, kTaperLengths.size()> tapers;

    TaperSet() {
        for (size_t i = 0; i < kTaperLengths.size(); ++i) {
            Taper& t = tapers[i];
            t.length = kTaperLengths[i];
            // For length 7, w[0] is 1024, w[4] is 512 and w[8] is 0.
            for (int k = 0; k <= t.length + 1; ++k) {
                t.w[k] = static_cast<int32_t>(
                    std::lround(512.0 * (1.0 + std::cos(std::numbers::pi * k / (t.length + 1)))));
            }
        }
    }
};

const TaperSet& Tapers() {
    static const TaperSet set;
    return set;
}

}  // namespace

const Taper& TaperOf(int length) {
    for (size_t i = 0; i < kTaperLengths.size(); ++i) {
        if (kTaperLengths[i] == length) return Tapers().tapers[i];
    }
    // An unlisted length yields the longest taper, so read the length from the result.
    return Tapers().tapers.back();
}

int ChooseTaperLength(int v) {
    if (v < 16) return 7;
    if (v < 32) return 15;
    if (v < 48) return 31;
    if (v < 64) return 47;
    if (v < 80) return 63;
    if (v < 96) return 79;
    return 95;
}

const Taper& CrossFadeTaper(uint32_t rateHz) {
    return TaperOf(rateHz < 16000 ? 7 : 15);
}

}  // namespace tovi
