// The block-by-block limiter against the plain look-ahead limiter over a
// whole buffer: the same samples, however the input is cut into blocks.
#include "playback/peak_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>

namespace tovi {
namespace {

constexpr int kRate = 44100;
constexpr float kCeiling = 0.841f;

// The gain falls at once to what the loudest frame of the next 2 ms needs
// and recovers by a tenth of a second's time constant.
std::vector<float> WholeBufferLimit(const std::vector<float>& in) {
    const size_t frames = in.size() / 2;
    std::vector<float> needed(frames);
    for (size_t f = 0; f < frames; ++f) {
        const float peak = std::max(std::fabs(in[2 * f]), std::fabs(in[2 * f + 1]));
        needed[f] = peak > kCeiling ? kCeiling / peak : 1.0f;
    }
    const size_t lookAhead = static_cast<size_t>(kRate * 0.002);
    const float release = 1.0f - std::exp(-1.0f / (0.1f * kRate));
    std::deque<size_t> window;
    float gain = 1.0f;
    std::vector<float> out(in.size());
    for (size_t f = 0, next = 0; f < frames; ++f) {
        while (next < frames && next <= f + lookAhead) {
            while (!window.empty() && needed[window.back()] >= needed[next]) window.pop_back();
            window.push_back(next++);
        }
        while (window.front() < f) window.pop_front();
        const float target = needed[window.front()];
        gain = target < gain ? target : gain + (target - gain) * release;
        out[2 * f] = in[2 * f] * gain;
        out[2 * f + 1] = in[2 * f + 1] * gain;
    }
    return out;
}

TEST(PeakLimiter, MatchesTheWholeBufferLimiterWhateverTheBlocks) {
    // Quiet music with bursts over the ceiling, single frames and runs,
    // and long quiet stretches after them for the gain to settle in.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> quiet(-0.5f, 0.5f);
    std::vector<float> in;
    for (int f = 0; f < 3 * kRate; ++f) {
        float gain = 1.0f;
        if (f % 20000 == 100) gain = 2.5f;                      // a single loud frame
        if (f % 30000 > 5000 && f % 30000 < 5400) gain = 1.9f;  // a loud run
        in.push_back(quiet(random) * gain);
        in.push_back(quiet(random) * gain * 0.8f);
    }
    const std::vector<float> expected = WholeBufferLimit(in);
    for (size_t block : {size_t{1}, size_t{64}, size_t{4096}, size_t{10007}}) {
        SCOPED_TRACE(block);
        PeakLimiter limiter(kRate, kCeiling);
        std::vector<float> out;
        for (size_t at = 0; at < in.size() / 2; at += block)
            limiter.Process(in.data() + 2 * at, std::min(block, in.size() / 2 - at), out);
        limiter.Flush(out);
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_TRUE(out == expected);
        EXPECT_LT(limiter.lowestGain(), kCeiling / 1.2f);
        for (float s : out) ASSERT_LE(std::fabs(s), kCeiling * 1.0001f);
    }
}

}  // namespace
}  // namespace tovi
