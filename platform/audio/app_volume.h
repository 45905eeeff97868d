// The program's own volume, for systems where no mixer can be had (no sound
// card, or the null and wav backends): one level for every stream this
// process plays, 0 (silent) to 65535 (unchanged), applied as the samples
// leave for the device or the file. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovi::audio {

inline constexpr uint32_t kApplicationVolumeMax = 65535;

void SetApplicationVolume(uint32_t value);  // clamped to the maximum
uint32_t GetApplicationVolume();

// `samples` as they are to be heard: themselves at the maximum, else a
// scaled copy in `scratch`.
const int16_t* ApplyApplicationVolume(const int16_t* samples, size_t count,
                                      std::vector<int16_t>& scratch);

// `count` zero samples, in `scratch`: what a muted stream hands on.
const int16_t* Silence(size_t count, std::vector<int16_t>& scratch);

}  // namespace tovi::audio
