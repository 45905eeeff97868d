// Raised-cosine tapers for pitch-synchronous overlap-add, in Q10 (1024 = 1).
//
// The taper of length L has L + 2 entries, w[k] = round(512 × (1 + cos(π k /
// (L + 1)))), falling from 1024 at k = 0 to 0 at k = L + 1. Falling over L
// samples, sample j takes w[j + 1]; rising, it takes w[L − j], so a falling
// and a rising taper over the same samples add up to 1024.
#pragma once

#include <array>
#include <cstdint>

namespace tovi {

inline constexpr std::array<int, 7> kTaperLengths = {7, 15, 31, 47, 63, 79, 95};
inline constexpr int kMaxTaperLength = 95;

struct Taper {
    int length = 0;                                // L
    std::array<int32_t, kMaxTaperLength + 2> w{};  // L + 2 entries used
};

// The precomputed taper of length `length` (one of kTaperLengths).
const Taper& TaperOf(int length);

// The taper length for a join of `v` samples: < 16 → 7, < 32 → 15, < 48 → 31,
// < 64 → 47, < 80 → 63, < 96 → 79, otherwise 95.
int ChooseTaperLength(int v);

// The cross-fade taper of a renderer at `rateHz`: length 7 below 16000 Hz,
// 15 from 16000 Hz on.
const Taper& CrossFadeTaper(uint32_t rateHz);

// x × w in Q10, rounded: (x × w + 512) >> 10 with an arithmetic shift.
inline int32_t ApplyWeight(int32_t x, int32_t w) {
    return static_cast<int32_t>((static_cast<int64_t>(x) * w + 512) >> 10);
}

}  // namespace tovi
