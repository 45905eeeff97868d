#include "voice/echo_vocal_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

TEST(MelodyLevelCorrection, AQuarterDecibelPerSemitoneFromKey80ByTheNotesLengths) {
    struct Note {
        int channel, key, durationMs;
    };
    struct Case {
        std::vector<Note> notes;
        double db;
    };
    const double perOctave = 10 * std::log10(2.0);
    const Case cases[] = {
        {{{0, 80, 500}}, 0.0},
        {{{0, 92, 500}}, -perOctave},
        {{{0, 68, 500}}, perOctave},
        // The mean over the notes' lengths: key 83 for three quarters of the
        // time and 79 for one is key 82.
        {{{0, 83, 300}, {0, 79, 100}}, -perOctave / 6},
        // Mora markers are no melody; without melody nothing changes.
        {{{1, 60, 500}, {0, 86, 500}}, -perOctave / 2},
        {{{1, 60, 500}}, 0.0},
        {{}, 0.0},
    };
    for (const Case& c : cases) {
        CNoteInfoArray notes;
        int32_t startMs = 0;
        for (const Note& n : c.notes) {
            CNoteInfo info;
            info.channel = n.channel;
            info.key = n.key;
            info.velocity = 100;
            info.startMs = startMs;
            info.durationMs = n.durationMs;
            notes.Add(info);
            startMs += n.durationMs;
        }
        EXPECT_NEAR(MelodyLevelCorrectionDb(notes), c.db, 1e-9);
    }
}

int Peak(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(int{s}));
    return peak;
}

// The song's level follows its melody, and a generator that sings another
// song takes that song's level, not the one it had.
TEST(EchoVocalGenerator, SongLevelFollowsTheMelodyOfTheSongPrepared) {
    FakeSong low = TwoMoraSong();  // key 69: 11 semitones below 80
    FakeSong high = TwoMoraSong();
    high.score =
        MakeVocalScore({{0, 81, 0, 480}, {1, 60, 0, 480}, {0, 81, 480, 480}, {1, 60, 480, 480}});
    const VoiceFinish finish{4.0, false};
    FakeEcho plain(48000, 32.0), a(48000, 32.0), b(48000, 32.0);
    a.SetVoiceFinish(finish);
    b.SetVoiceFinish(finish);
    ASSERT_TRUE(plain.Prepare(&low) && plain.Rewind());
    ASSERT_TRUE(a.Prepare(&low) && a.Rewind());
    ASSERT_TRUE(b.Prepare(&high) && b.Rewind());
    const int unity = Peak(Drain(plain, 16000));
    const int lowPeak = Peak(Drain(a, 16000));
    const int highPeak = Peak(Drain(b, 16000));
    const double quarter = 10 * std::log10(2.0) / 12;
    EXPECT_NEAR(20 * std::log10(double(lowPeak) / unity), 4.0 + 11 * quarter, 0.05);
    EXPECT_NEAR(20 * std::log10(double(highPeak) / unity), 4.0 - quarter, 0.05);

    ASSERT_TRUE(a.Prepare(&high) && a.Rewind());
    EXPECT_EQ(Peak(Drain(a, 16000)), highPeak);
}

}  // namespace
}  // namespace tovi
