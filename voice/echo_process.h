// The echo kernel of the song's voice: the dry voice minus half of a short
// delayed copy that feeds back on itself, scaled down so it cannot clip.
//
// Only the mono path is built: the voice is one channel, and the kernel's
// modulation (frequencies and depths) is fixed at zero, so it is left out;
// the two modulation counters are still kept and advanced in the state so
// that its layout stays the documented one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovi {

// Bytes of echo state for a sample rate: 0.4 s of 16-bit delay line plus the
// 12-byte header (write index and two modulation counters).
size_t EchoStateBytes(int sampleRateHz);

// Runs the echo over `frameCount` input samples and, unless `noTail`, lets it
// ring out for truncate(5 × delay) − 1 further samples of silence. The write
// index and the delay line in `state` carry over between calls, so the echo
// is continuous across blocks; zero the state to start from silence.
// `output` must hold frameCount + truncate(5 × delay samples) − 1 samples.
// Returns the number of samples written. `channels` must be 1.
int EchoProcess(int channels, int sampleRateHz, double delayMs, int frameCount,
                const int16_t* input, int16_t* output, bool noTail, uint8_t* state);

}  // namespace tovi
