#include "engine/engine_output.h"

namespace tovi {

int32_t LevelGain(int level) {
    if (level < 0) level = 0;
    if (level > kMaxVolumeLevel) level = kMaxVolumeLevel;
    return kLevelGainTable[static_cast<size_t>(level)];
}

void DeEmphasize(int32_t* samples, size_t count, uint16_t coefficient, int32_t& state) {
    int64_t y = state;
    for (size_t i = 0; i < count; ++i) {
        y = samples[i] + ((static_cast<int64_t>(coefficient) * y) >> 16);
        y = y < -32768 ? -32768 : (y > 32767 ? 32767 : y);
        samples[i] = static_cast<int32_t>(y);
    }
    state = static_cast<int32_t>(y);
}

uint8_t EncodeMuLaw(int32_t sample) {
    int x = sample;
    int sign = 0;
    if (x < 0) {
        x = -x;
        sign = 0x80;
    }
    if (x > 32635) x = 32635;
    x += 132;
    int exponent = 7;
    for (int mask = 0x4000; (x & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (x >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

void EncodeSamples(const int32_t* samples, size_t count, bool muLaw, uint8_t* out) {
    if (muLaw) {
        for (size_t i = 0; i < count; ++i) out[i] = EncodeMuLaw(samples[i]);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        int32_t x = samples[i];
        x = x < -32768 ? -32768 : (x > 32767 ? 32767 : x);
        out[2 * i] = static_cast<uint8_t>(x);
        out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint32_t>(x) >> 8);
    }
}

}  // namespace tovi
