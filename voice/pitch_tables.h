// Fixed-point pitch tables of the vocal generator: MIDI keys and 1/128-
// semitone fine steps to Hz, so that the same score always gives the same
// pitch curve on every machine.
#pragma once

#include <cstdint>

namespace tovi {

inline constexpr int kKeyTableSize = 197;   // keys 0..196
inline constexpr int kFineTableSize = 128;  // fine steps 0..127

// floor(4096 × 2^((key − 69) / 12)): key 69 is exactly 4096 (440 Hz).
int32_t KeyTableValue(int key);
// floor(4096 × 2^(fine / 1536)).
int32_t FineTableValue(int fine);

// ((fine × key) >> 12) × 440 / 4096, truncated toward zero. Keys and fine
// steps outside the tables are clamped to their ends.
int32_t KeyFrequencyHz(int key, int fine);

// Multiplies a frequency by 2^(semitones / 12): whole octaves as a power of
// two, the rest from a table of twelve ratios; truncated toward zero.
int32_t TransposeHz(int32_t hz, int semitones);

}  // namespace tovi
