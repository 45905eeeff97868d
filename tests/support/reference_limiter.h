// The look-ahead limiter written plainly over a whole buffer, for the tests
// that check the block-by-block one against it: the gain falls at once to
// what the loudest frame of the next 2 ms needs and recovers with a tenth of
// a second's time constant; both channels share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace tovi::testing {

inline std::vector<float> LimitWholeBuffer(const std::vector<float>& interleaved, int rateHz,
                                           float ceiling) {
    const size_t frames = interleaved.size() / 2;
    std::vector<float> needed(frames);
    for (size_t f = 0; f < frames; ++f) {
        const float peak =
            std::max(std::fabs(interleaved[2 * f]), std::fabs(interleaved[2 * f + 1]));
        needed[f] = peak > ceiling ? ceiling / peak : 1.0f;
    }
    const size_t lookAhead = static_cast<size_t>(rateHz * 0.002);
    const float release = 1.0f - std::exp(-1.0f / (0.1f * rateHz));
    std::deque<size_t> window;
    float gain = 1.0f;
    std::vector<float> out(interleaved.size());
    for (size_t f = 0, next = 0; f < frames; ++f) {
        while (next < frames && next <= f + lookAhead) {
            while (!window.empty() && needed[window.back()] >= needed[next]) window.pop_back();
            window.push_back(next++);
        }
        while (window.front() < f) window.pop_front();
        const float target = needed[window.front()];
        gain = target < gain ? target : gain + (target - gain) * release;
        out[2 * f] = interleaved[2 * f] * gain;
        out[2 * f + 1] = interleaved[2 * f + 1] * gain;
    }
    return out;
}

}  // namespace tovi::testing
