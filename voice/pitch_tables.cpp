/*
 * Converts keys and fine steps to Hz through integer tables in which 4096 stands for a ratio of 1.
 * Each table is built on first use and only read afterwards. KeyFrequencyHz multiplies a key entry
 * by a fine entry, while TransposeHz shifts a frequency that is already in Hz.
 */
#include "voice/pitch_tables.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tovi {
namespace {

std::array<int32_t, kKeyTableSize> MakeKeyTable() {
    std::array<int32_t, kKeyTableSize> table{};
    for (int k = 0; k < kKeyTableSize; ++k)
        table[k] = static_cast<int32_t>(std::floor(4096.0 * std::pow(2.0, (k - 69) / 12.0)));
    return table;
}

std::array<int32_t, kFineTableSize> MakeFineTable() {
    std::array<int32_t, kFineTableSize> table{};
    for (int f = 0; f < kFineTableSize; ++f)
        table[f] = static_cast<int32_t>(std::floor(4096.0 * std::pow(2.0, f / 1536.0)));
    return table;
}

const std::array<int32_t, kKeyTableSize>& KeyTable() {
    // A local static is initialised once even when several threads arrive together, so callers
    // need no set-up call.
    static const auto table = MakeKeyTable();
    return table;
}

const std::array<int32_t, kFineTableSize>& FineTable() {
    static const auto table = MakeFineTable();
    return table;
}

// 2^(s/12) for s = 0..11, as 32-bit floats.
const std::array<float, 12>& SemitoneRatios() {
    static const auto table = [] {
        std::array<float, 12> t{};
        for (int s = 0; s < 12; ++s) t[s] = static_cast<float>(std::pow(2.0, s / 12.0));
        return t;
    }();
    return table;
}

}  // namespace

int32_t KeyTableValue(int key) {
    return KeyTable()[std::clamp(key, 0, kKeyTableSize - 1)];
}

int32_t FineTableValue(int fine) {
    return FineTable()[std::clamp(fine, 0, kFineTableSize - 1)];
}

int32_t KeyFrequencyHz(int key, int fine) {
    // Needs 64 bits: the largest entries multiply to about 27 billion. The shift then removes one
    // of the two factors of 4096.
    const int64_t product = static_cast<int64_t>(FineTableValue(fine)) * KeyTableValue(key);
    const int64_t scaled = product >> 12;
    // Key 60 with fine step 0 has the entry 2435, and 2435 × 440 / 4096 = 261.57 gives 261.
    return static_cast<int32_t>(static_cast<double>(scaled) * 440.0 / 4096.0);
}

int32_t TransposeHz(int32_t hz, int semitones) {
    const int magnitude = semitones < 0 ? -semitones : semitones;
    // 14 semitones split into one octave and two semitones, a factor of about 2.245. Going down
    // divides by the same factor, so 440 Hz becomes 987 upward and 195 downward.
    const double factor =
        std::ldexp(static_cast<double>(SemitoneRatios()[magnitude % 12]), magnitude / 12);
    const double result = semitones < 0 ? hz / factor : hz * factor;
    return static_cast<int32_t>(result);
}

}  // namespace tovi
