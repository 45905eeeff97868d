// The engine's output stage: the volume level's gain on every loaded
// segment, de-emphasis of pre-emphasised voices, and the 16-bit or µ-law
// encoding of what is handed out. The wave renderer applies these; the
// start/read/stop loop that hands the bytes out is in engine_output.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tovi {

inline constexpr int kMaxVolumeLevel = 9;
inline constexpr int kDefaultVolumeLevel = 7;

// Level gain G by volume level 0..9; level 7 is unity (G >> 5 = 1024) and
// each step is about 3 dB.
inline constexpr std::array<int32_t, 10> kLevelGainTable = {2816,  4096,  5632,  8192,  11520,
                                                            16384, 23040, 32768, 46080, 65280};

// Level gain of `level`, clamped into 0..9.
int32_t LevelGain(int level);

// One recorded sample after the level gain and a segment amplitude (Q10):
// clamp(x × (G >> 5), ±33553408) >> 10, then clamp(· × amplitude,
// ±33553408) >> 10. The result always fits in 16 bits.
inline int32_t ScaleSample(int32_t x, int32_t levelGain, int32_t amplitude) {
    constexpr int64_t kLimit = 33553408;
    int64_t y = static_cast<int64_t>(x) * (levelGain >> 5);
    y = y < -kLimit ? -kLimit : (y > kLimit ? kLimit : y);
    y = (y >> 10) * amplitude;
    y = y < -kLimit ? -kLimit : (y > kLimit ? kLimit : y);
    return static_cast<int32_t>(y >> 10);
}

// De-emphasis y = x + ((C × y_prev) >> 16), limited to 16 bits, where C is
// the dictionary's coefficient (1/65536). `state` is y_prev and is updated.
void DeEmphasize(int32_t* samples, size_t count, uint16_t coefficient, int32_t& state);

// ITU-T G.711 µ-law of a 16-bit sample (magnitude limited to 32635, bias 132).
uint8_t EncodeMuLaw(int32_t sample);

// Appends `count` samples to `out` as 16-bit little-endian (2 bytes each)
// or as µ-law (1 byte each). 16-bit output saturates: a sum of overlapping
// periods that leaves the 16-bit range would otherwise wrap into a click.
void EncodeSamples(const int32_t* samples, size_t count, bool muLaw, uint8_t* out);

inline size_t BytesPerSample(bool muLaw) {
    return muLaw ? 1 : 2;
}

}  // namespace tovi
