// A note shorter than its consonant must not silence its verse.
#include <gtest/gtest.h>

#include "tests/voice/vocal_test_support.h"
#include "voice/open_voice_engine.h"

namespace tovi {
namespace {

using testing::FakeSong;
using testing::MakeVocalScore;

TEST(ShortNotes, AConsonantLongerThanItsNoteKeepsTheVerseSingable) {
    VoiceEngine* engine = OpenVoiceEngineAt(std::string(TOVI_DATA_DIR) + "/dic/pelund006b.vsd");
    if (!engine) GTEST_SKIP() << "the data kit has no voice dictionary";
    // "s A" on a 40-ms note: the consonant alone wants 9 frames of the 5.
    // Then "k A" right after it, and a gap before the last "s A".
    FakeSong song;
    song.score = MakeVocalScore({{0, 69, 0, 38},
                                 {1, 60, 0, 38},
                                 {0, 69, 38, 480},
                                 {1, 60, 38, 480},
                                 {0, 69, 960, 38},
                                 {1, 60, 960, 38}});
    song.codes = "s Ak As A";
    song.phrases = {{"line", 3, 0}};
    {
        CVocalGenerator generator(engine);
        ASSERT_TRUE(generator.Prepare(&song));
        ASSERT_EQ(generator.GetSequenceCount(), 1);
        EXPECT_EQ(VoiceEngineStart(engine, generator.GetSequence(0)), 0)
            << "every phoneme pair of the verse must be coverable";
        VoiceEngineStop(engine);
    }
    VoiceEngineClose(engine);
}

}  // namespace
}  // namespace tovi
