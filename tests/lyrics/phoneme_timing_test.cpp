/*
 * Checks how MoveConsonantBeforeBeat shifts a mora's leading consonant ahead of the mora's start,
 * so that the vowel begins nearer to that frame. The tables of frame numbers cover what the
 * consonant can displace: silence, a gap, or the end of the previous mora. Both phoneme lists are
 * changed in place, and the return value is the number of silence frames used.
 */
#include "lyrics/phoneme_timing.h"

#include <gtest/gtest.h>

namespace tovi {
namespace {

TEST(MoveConsonantBeforeBeat, TakesItsFramesFromWhatComesBefore) {
    // A mora at frames [100, 150) with a 10-frame consonant, after a
    // previous mora whose vowel ends at `previousEnd` (none: after silence).
    struct Case {
        const char* what;
        int previousStart, previousEnd;  // 0, 0: no previous mora
        const char* previousName;
        int silenceFrames;
        int consonantStart, previousEndAfter, fromSilence;
    };
    // A 2-frame gap is moved, not filled: a vowel ending at 98 is cut to 88 and the consonant
    // starts at 90. An 8-frame vowel keeps 2 frames and gives 6, so the consonant starts at 94.
    const Case cases[] = {
        {"after silence, room enough", 0, 0, "", 40, 90, 0, 10},
        {"after a short silence", 0, 0, "", 4, 96, 0, 4},
        {"after a rest longer than the consonant", 40, 70, "A", 0, 90, 70, 0},
        {"after a breath: the breath stays", 40, 98, "A", 0, 90, 88, 0},
        {"right after a vowel", 60, 100, "A", 0, 90, 90, 0},
        {"after a short vowel that keeps a quarter", 92, 100, "A", 0, 94, 94, 0},
        {"after a closure mora, all of it", 92, 98, "Q", 0, 94, 92, 0},
    };
    for (const Case& c : cases) {
        std::vector<CPhn> mora = {CPhn("s", 100, 110), CPhn("A", 110, 150)};
        std::vector<CPhn> previous;
        if (c.previousEnd > 0) previous = {CPhn(c.previousName, c.previousStart, c.previousEnd)};
        const int fromSilence =
            MoveConsonantBeforeBeat(mora, c.previousEnd > 0 ? &previous : nullptr, c.silenceFrames);
        EXPECT_EQ(mora[0].startFrame, c.consonantStart) << c.what;
        EXPECT_EQ(mora[0].FrameCount(), 10) << c.what << ": the consonant keeps its length";
        // The vowel absorbs any shortfall: with 4 frames of silence the consonant covers 96 to
        // 106.
        EXPECT_EQ(mora[1].startFrame, mora[0].endFrame) << c.what;
        EXPECT_EQ(mora[1].endFrame, 150) << c.what << ": the mora ends where it did";
        EXPECT_EQ(fromSilence, c.fromSilence) << c.what;
        if (c.previousEnd > 0) EXPECT_EQ(previous.back().endFrame, c.previousEndAfter) << c.what;
    }
}

TEST(MoveConsonantBeforeBeat, MorasWithoutAConsonantStay) {
    for (std::vector<CPhn> mora : {std::vector<CPhn>{CPhn("A", 100, 150)},
                                   std::vector<CPhn>{CPhn("Q", 100, 150)}, std::vector<CPhn>{}}) {
        const std::vector<CPhn> before = mora;
        std::vector<CPhn> previous = {CPhn("A", 60, 100)};
        // Silence is on offer here, so 0 shows that none is taken without a consonant to move.
        EXPECT_EQ(MoveConsonantBeforeBeat(mora, &previous, 50), 0);
        ASSERT_EQ(mora.size(), before.size());
        for (size_t i = 0; i < mora.size(); ++i)
            EXPECT_EQ(mora[i].startFrame, before[i].startFrame);
        EXPECT_EQ(previous.back().endFrame, 100);
    }
}

}  // namespace
}  // namespace tovi
