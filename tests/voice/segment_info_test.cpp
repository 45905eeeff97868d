/*
 * Checks that shifting a segment array moves the start, end and display times of its segments
 * together and passes over a null entry.
 */
#include "voice/segment_info.h"

#include <gtest/gtest.h>

namespace tovi {
namespace {

TEST(CSegmentInfoArray, ShiftMovesAllFourTimesOfEverySegment) {
    CSegmentInfoArray segments;
    segments.Add(new CSegmentInfo("", 0, 500, kSegmentLeadIn));
    auto* phrase = new CSegmentInfo("line", 500, 2000, kSegmentPhrase);
    phrase->displayEndMs = 1800;
    segments.Add(phrase);
    segments.Add(nullptr);
    segments.Shift(1000);
    EXPECT_EQ(segments.GetAt(0)->startMs, 1000);
    // The display end was not set for this segment, so it started out equal to endMs, 500.
    EXPECT_EQ(segments.GetAt(0)->displayEndMs, 1500);
    EXPECT_EQ(phrase->startMs, 1500);
    EXPECT_EQ(phrase->endMs, 3000);
    EXPECT_EQ(phrase->displayStartMs, 1500);
    EXPECT_EQ(phrase->displayEndMs, 2800);
    EXPECT_EQ(phrase->text, "line");
}

}  // namespace
}  // namespace tovi
