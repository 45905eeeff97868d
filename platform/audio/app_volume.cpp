/*
 * Holds one process-wide level in an atomic and scales samples by it into a buffer the caller
 * supplies.
 */
#include "platform/audio/app_volume.h"

#include <atomic>

namespace tovi::audio {
namespace {
std::atomic<uint32_t> gVolume{kApplicationVolumeMax};
}  // namespace

void SetApplicationVolume(uint32_t value) {
    gVolume = value > kApplicationVolumeMax ? kApplicationVolumeMax : value;
}

uint32_t GetApplicationVolume() {
    return gVolume;
}

const int16_t* ApplyApplicationVolume(const int16_t* samples, size_t count,
                                      std::vector<int16_t>& scratch) {
    // Read once, so a change from another thread cannot split a buffer between two levels.
    const uint32_t volume = gVolume;
    if (volume >= kApplicationVolumeMax || samples == nullptr) return samples;
    scratch.resize(count);
    // At volume 32768 a sample of 10000 becomes 5000; the largest product, 32768 * 65534, still
    // fits int32_t.
    for (size_t i = 0; i < count; ++i)
        scratch[i] =
            static_cast<int16_t>(static_cast<int32_t>(samples[i]) * static_cast<int32_t>(volume) /
                                 static_cast<int32_t>(kApplicationVolumeMax));
    return scratch.data();
}

const int16_t* Silence(size_t count, std::vector<int16_t>& scratch) {
    scratch.assign(count, 0);
    return scratch.data();
}

}  // namespace tovi::audio
