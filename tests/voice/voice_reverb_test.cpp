// The voice's finish after the echo: its level, and the room libsox's reverb
// puts around it.
#include "voice/voice_reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tovi {
namespace {

constexpr int kRateHz = 16000;

double Energy(const std::vector<int16_t>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
    return sum;
}

// A click, then silence: what the room makes of it.
std::vector<int16_t> Click(VoiceReverb& finish, size_t samples) {
    std::vector<int16_t> s(samples, 0);
    s[0] = 8000;
    // In blocks of uneven sizes, as the echo hands them on.
    for (size_t at = 0, block = 777; at < s.size(); at += block)
        finish.Process(s.data() + at, std::min(block, s.size() - at));
    return s;
}

TEST(VoiceReverb, WithoutTheRoomOnlyTheLevelChanges) {
    struct Case {
        double levelDb;
        int16_t in;
        int16_t out;
    };
    for (const Case& c :
         {Case{6.0206, 1000, 2000}, Case{0.0, -1234, -1234}, Case{-6.0206, 1000, 500},
          Case{12.0, 30000, 32767}, Case{12.0, -30000, -32768}}) {
        auto finish = VoiceReverb::Create(kRateHz, {c.levelDb, false});
        ASSERT_TRUE(finish);
        std::vector<int16_t> s(100, c.in);
        finish->Process(s.data(), s.size());
        EXPECT_EQ(s[0], c.out) << c.levelDb << " dB on " << c.in;
        EXPECT_EQ(s[99], c.out) << "no clipping wraps around";
    }
}

TEST(VoiceReverb, TheRoomRingsShortlyAndTheSameAfterEveryStart) {
    auto finish = VoiceReverb::Create(kRateHz, {0.0, true});
    ASSERT_TRUE(finish);
    const std::vector<int16_t> first = Click(*finish, kRateHz * 2);
    const double early = Energy(first, kRateHz * 20 / 1000, kRateHz * 150 / 1000);
    const double late = Energy(first, kRateHz * 700 / 1000, kRateHz * 2);
    EXPECT_GT(early, 0.0) << "the click is heard in the room";
    EXPECT_LT(late, early * 1e-3) << "a short room: 30 dB down within 0.7 s";
    // A new performance starts in an empty room and sounds the same.
    ASSERT_TRUE(finish->Reset());
    EXPECT_EQ(Click(*finish, kRateHz * 2), first);
}

}  // namespace
}  // namespace tovi
