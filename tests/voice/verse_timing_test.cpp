// Every verse starts on its own timeline position, however the engine
// fits the verse before it to whole periods.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/voice/vocal_test_support.h"
#include "voice/open_voice_engine.h"

namespace tovi {
namespace {

using testing::FakeSong;
using testing::MakeVocalScore;
using testing::Note;

constexpr int kSamplesPerFrame = 128;  // 8 ms at 16 kHz

// The first sample of each sound that follows at least 100 ms of silence.
std::vector<size_t> Onsets(const std::vector<int16_t>& x) {
    std::vector<size_t> onsets;
    size_t quiet = 1600;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) < 100) {
            ++quiet;
            continue;
        }
        if (quiet >= 1600) onsets.push_back(i);
        quiet = 0;
    }
    return onsets;
}

class VerseTiming : public ::testing::TestWithParam<int> {};

TEST_P(VerseTiming, ALaterVerseStartsAsOnTimeAsTheFirst) {
    VoiceEngine* engine = OpenVoiceEngineAt(std::string(TOVI_DATA_DIR) + "/dic/pelund006b.vsd");
    if (!engine) GTEST_SKIP() << "the data kit has no voice dictionary";
    // Two verses of three vowels each, sung at the same key, a bar apart:
    // the first starts 0.5 s into the song, after the lead-in.
    const int key = GetParam();
    std::vector<Note> notes;
    for (int start : {960, 960 + 3 * 480 + 1920}) {
        for (int i = 0; i < 3; ++i) {
            notes.push_back({0, key + 2 * i, start + i * 480, 480});
            notes.push_back({1, 60, start + i * 480, 480});
        }
    }
    FakeSong song;
    song.score = MakeVocalScore(notes);
    song.codes = "A  O  A  A  O  A  ";
    song.verseCount = 2;
    song.leadIn60ths = 30;
    song.phrases = {{"one", 3, 0}, {"two", 3, 0}};
    std::vector<int16_t> stream;
    std::vector<int> moraStarts;
    {
        CVocalGenerator generator(engine);
        ASSERT_TRUE(generator.Prepare(&song));
        ASSERT_EQ(generator.GetSequenceCount(), 2);
        for (const auto& mora : generator.GetMoras()) moraStarts.push_back(mora.startFrame);
        ASSERT_TRUE(generator.Rewind());
        std::vector<int16_t> buffer(4000);
        for (int guard = 0; guard < 1000 && !generator.IsFinished(); ++guard) {
            uint32_t written = 0;
            ASSERT_TRUE(generator.Read(reinterpret_cast<uint8_t*>(buffer.data()), 8000, &written));
            stream.insert(stream.end(), buffer.begin(), buffer.begin() + written / 2);
        }
        ASSERT_TRUE(generator.IsFinished());
        generator.StopVoice();
    }
    VoiceEngineClose(engine);

    const auto onsets = Onsets(stream);
    ASSERT_EQ(onsets.size(), 2u) << "one sound a verse";
    ASSERT_EQ(moraStarts.size(), 6u);
    const long leadIn = 30 * 16000 / 60;
    const long late1 = static_cast<long>(onsets[0]) - (leadIn + moraStarts[0] * kSamplesPerFrame);
    const long late2 = static_cast<long>(onsets[1]) - (leadIn + moraStarts[3] * kSamplesPerFrame);
    // The vowel's attack rises over a few periods; only the difference
    // between the verses is the timing fault.
    EXPECT_GE(late1, 0);
    EXPECT_LT(late1, 16000 / 20) << "the first verse within 50 ms of its marker";
    EXPECT_NEAR(late2, late1, 16) << "the second verse is " << late2 - late1
                                  << " samples later than the first";
}

// Low, middle and high voices: the periods a verse is fitted to differ.
INSTANTIATE_TEST_SUITE_P(Keys, VerseTiming, ::testing::Values(57, 64, 69, 76, 81));

}  // namespace
}  // namespace tovi
