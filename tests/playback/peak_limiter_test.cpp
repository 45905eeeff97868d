// The block-by-block limiter against the plain look-ahead limiter over a
// whole buffer: the same samples, however the input is cut into blocks.
#include "playback/peak_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tests/support/reference_limiter.h"

namespace tovi {
namespace {

constexpr int kRate = 44100;
constexpr float kCeiling = 0.841f;

TEST(PeakLimiter, MatchesTheWholeBufferLimiterWhateverTheBlocks) {
    // Quiet music with bursts over the ceiling, single frames and runs,
    // then seconds of it for the gain to settle (the limiter then passes
    // frames through in runs) before another burst and a single loud frame.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> quiet(-0.5f, 0.5f);
    std::vector<float> in;
    for (int f = 0; f < 8 * kRate; ++f) {
        float gain = 1.0f;
        if (f < 3 * kRate) {
            if (f % 20000 == 100) gain = 2.5f;                      // a single loud frame
            if (f % 30000 > 5000 && f % 30000 < 5400) gain = 1.9f;  // a loud run
        } else if (f > 6 * kRate && f < 6 * kRate + 300) {
            gain = 1.9f;
        } else if (f == 7 * kRate + 5) {
            gain = 2.5f;
        }
        in.push_back(quiet(random) * gain);
        in.push_back(quiet(random) * gain * 0.8f);
    }
    const std::vector<float> expected = testing::LimitWholeBuffer(in, kRate, kCeiling);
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
