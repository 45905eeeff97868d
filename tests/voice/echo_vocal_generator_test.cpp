#include "voice/echo_vocal_generator.h"

#include <gtest/gtest.h>

#include "tests/voice/vocal_test_support.h"

namespace tovi {
namespace {

using testing::FakeEngineGenerator;
using testing::FakeSong;
using testing::MakeVocalScore;

using FakeEcho = FakeEngineGenerator<CEchoVocalGenerator>;

FakeSong TwoMoraSong() {
    FakeSong song;
    song.score =
        MakeVocalScore({{0, 69, 0, 480}, {1, 60, 0, 480}, {0, 69, 480, 480}, {1, 60, 480, 480}});
    song.codes = "A  A  ";
    song.phrases = {{"line", 2, 0}};
    song.leadIn60ths = 60;  // 1 s of lead-in
    song.ending60ths = 30;  // 0.5 s of ending
    return song;
}

std::vector<int16_t> Drain(CEchoVocalGenerator& generator, uint32_t requestBytes) {
    std::vector<int16_t> samples;
    std::vector<uint8_t> buffer(requestBytes);
    for (int guard = 0; guard < 10000; ++guard) {
        uint32_t written = 0;
        EXPECT_TRUE(generator.Read(buffer.data(), requestBytes, &written));
        if (written == 0) break;
        const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
        samples.insert(samples.end(), s, s + written / 2);
    }
    return samples;
}

TEST(EchoVocalGenerator, StreamCarriesTheTailExactlyOnce) {
    FakeSong song = TwoMoraSong();
    FakeEcho generator(48000, CEchoVocalGenerator::kSongEchoDelayMs);
    ASSERT_TRUE(generator.Prepare(&song));
    ASSERT_TRUE(generator.Rewind());
    const std::vector<int16_t> samples = Drain(generator, 16000);
    EXPECT_TRUE(generator.IsFinished());
    const size_t dry = 16000 + 24000 + 8000;  // lead-in + voice + ending, in samples
    EXPECT_EQ(samples.size(), dry + 2559);
    EXPECT_EQ(generator.TailSamples(), 2559);
    // The echo of the voice is subtracted 512 samples after it starts.
    EXPECT_EQ(samples[16000], 666);
    // Steady state 512 samples on: w = 1000 (the dry line), e = 500, y = (1000 - 500) / 1.5.
    EXPECT_EQ(samples[16000 + 600], 333);
}

TEST(EchoVocalGenerator, RequestSizeDoesNotChangeTheStream) {
    FakeSong song = TwoMoraSong();
    FakeEcho a(48000, 32.0);
    FakeEcho b(48000, 32.0);
    ASSERT_TRUE(a.Prepare(&song));
    ASSERT_TRUE(b.Prepare(&song));
    ASSERT_TRUE(a.Rewind());
    ASSERT_TRUE(b.Rewind());
    EXPECT_EQ(Drain(a, 16000), Drain(b, 1234));
}

TEST(EchoVocalGenerator, RewindRestartsFromSilence) {
    FakeSong song = TwoMoraSong();
    song.ending60ths = 0;  // the voice ends on the last block: its echo would carry over
    FakeEcho generator(48000, 32.0);
    ASSERT_TRUE(generator.Prepare(&song));
    ASSERT_TRUE(generator.Rewind());
    const auto first = Drain(generator, 16000);
    ASSERT_TRUE(generator.Rewind());
    const auto second = Drain(generator, 16000);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second[0], 0);
}

}  // namespace
}  // namespace tovi
