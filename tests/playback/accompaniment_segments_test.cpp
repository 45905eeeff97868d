// Where the offline accompaniment may be cut: every note struck before a
// stretch's warm frame must have been let go a whole pre-roll before the
// stretch, and the warm-up must line the synthesiser up with one started at
// frame 0.
#include "playback/accompaniment_segments.h"

#include <gtest/gtest.h>

namespace tovi {
namespace {

constexpr int kRate = 44100;
constexpr uint64_t kSecond = kRate;

FramedMessage On(double seconds, int key, int channel = 0) {
    return {static_cast<uint64_t>(seconds * kSecond), static_cast<uint8_t>(0x90 | channel),
            static_cast<uint8_t>(key), 100};
}
FramedMessage Off(double seconds, int key, int channel = 0) {
    return {static_cast<uint64_t>(seconds * kSecond), static_cast<uint8_t>(0x80 | channel),
            static_cast<uint8_t>(key), 0};
}
FramedMessage Pedal(double seconds, bool down, int channel = 0) {
    return {static_cast<uint64_t>(seconds * kSecond), static_cast<uint8_t>(0xB0 | channel), 64,
            static_cast<uint8_t>(down ? 127 : 0)};
}

// A legato line: each note overlaps the next by half a second, so no moment
// is ever free of a held key.
std::vector<FramedMessage> Legato(double seconds) {
    std::vector<FramedMessage> messages;
    for (double t = 0; t < seconds; t += 2.0) {
        const int key = 60 + static_cast<int>(t) % 12;
        messages.push_back(On(t, key));
        messages.push_back(Off(t + 2.5, key));
    }
    std::stable_sort(
        messages.begin(), messages.end(),
        [](const FramedMessage& a, const FramedMessage& b) { return a.frame < b.frame; });
    return messages;
}

SegmentPlanOptions Options(int count) {
    SegmentPlanOptions o;
    o.rateHz = kRate;
    o.count = count;
    o.preRollFrames = 4 * kSecond;
    o.minSegmentFrames = 10 * kSecond;
    o.alignFrames = 4096;
    return o;
}

// The latest release of any note struck before `frame`.
uint64_t LatestReleaseBefore(const std::vector<FramedMessage>& messages, uint64_t frame) {
    uint64_t latest = 0;
    for (const FramedMessage& on : messages) {
        if ((on.status & 0xF0) != 0x90 || on.frame >= frame) continue;
        for (const FramedMessage& off : messages)
            if ((off.status & 0xF0) == 0x80 && off.data1 == on.data1 && off.frame >= on.frame) {
                latest = std::max(latest, off.frame);
                break;
            }
    }
    return latest;
}

TEST(AccompanimentSegments, CutsAnOverlappingLineWhereEveryEarlierNoteHasDiedAway) {
    const std::vector<FramedMessage> messages = Legato(120);
    const SegmentPlanOptions options = Options(4);
    const auto plan = PlanAccompanimentSegments(messages, messages.back().frame, options);
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[0].startFrame, 0u);
    const uint64_t period = SynthPhasePeriodFrames(kRate);
    EXPECT_EQ(period, 705600u);  // 16 s: the 64-frame grid and the 1 Hz modulation meet
    for (size_t k = 1; k < plan.size(); ++k) {
        SCOPED_TRACE(k);
        const AccompanimentSegment& s = plan[k];
        EXPECT_GT(s.startFrame, plan[k - 1].startFrame);
        EXPECT_EQ(s.startFrame % 4096, 0u);
        EXPECT_EQ(s.warmFrame % 64, 0u);
        EXPECT_EQ((s.warmFrame - s.idleFrames) % period, 0u);
        EXPECT_LT(s.idleFrames, period);
        EXPECT_EQ(s.reverbIdleFrames, s.idleFrames);
        EXPECT_EQ(s.chorusIdleFrames, 0u);
        EXPECT_LE(std::max(s.warmFrame, LatestReleaseBefore(messages, s.warmFrame)) +
                      options.preRollFrames,
                  s.startFrame);
        // The warm-up stays short: the line's notes last 2.5 s.
        EXPECT_LT(s.startFrame - s.warmFrame, 8 * kSecond);
    }
}

// With a chorus, a stretch whose notes feed it lines the chorus's own
// modulation up too, in the last part of its silence, and the reverb waits
// for its own last part; one whose notes do not feed it leaves the chorus
// off until it starts playing.
TEST(AccompanimentSegments, AStretchPlayingIntoTheChorusLinesItUpToo) {
    std::vector<FramedMessage> messages = Legato(120);
    SegmentPlanOptions options = Options(4);
    options.chorusSpeedHz = 0.3;
    const uint64_t period = SynthPhasePeriodFrames(kRate);
    const uint64_t chorusPeriod = ChorusPhasePeriodFrames(kRate, 0.3);
    EXPECT_EQ(chorusPeriod, 1176000u);  // 147000 frames a turn, on the 64-frame grid
    for (bool fed : {true, false}) {
        SCOPED_TRACE(fed);
        options.sendsChorus = [fed](int) { return fed; };
        const auto plan = PlanAccompanimentSegments(messages, messages.back().frame, options);
        ASSERT_EQ(plan.size(), 4u);
        EXPECT_TRUE(plan[0].feedsChorus);
        for (size_t k = 1; k < plan.size(); ++k) {
            const AccompanimentSegment& s = plan[k];
            EXPECT_EQ(s.feedsChorus, fed);
            EXPECT_EQ(s.idleFrames % 64, 0u);
            EXPECT_EQ((s.warmFrame - s.reverbIdleFrames) % period, 0u);
            EXPECT_EQ(s.idleFrames, std::max(s.reverbIdleFrames, s.chorusIdleFrames));
            if (fed) {
                EXPECT_EQ((s.warmFrame - s.chorusIdleFrames) % chorusPeriod, 0u);
                EXPECT_LT(s.idleFrames, chorusPeriod);
            } else {
                EXPECT_EQ(s.chorusIdleFrames, 0u);
                EXPECT_LT(s.idleFrames, period);
            }
        }
    }
}

TEST(AccompanimentSegments, HeldKeysKeepTheCutAway) {
    struct Case {
        const char* name;
        std::vector<FramedMessage> extra;
        size_t stretches;
    };
    const std::vector<Case> cases = {
        // A drone struck at the start and never let go: nothing after it can be cut.
        {"never released", {On(0.5, 40, 1)}, 1},
        // Released at 100 s under a pedal that rises only at 110 s.
        {"pedal", {Pedal(0.2, true, 1), On(0.5, 40, 1), Off(100, 40, 1), Pedal(110, false, 1)}, 1},
        // Struck again at 10 s: the first note is let go then, the second at 11 s.
        {"struck again", {On(0.5, 40, 1), On(10, 40, 1), Off(11, 40, 1)}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FramedMessage> messages = Legato(120);
        messages.insert(messages.end(), c.extra.begin(), c.extra.end());
        std::stable_sort(
            messages.begin(), messages.end(),
            [](const FramedMessage& a, const FramedMessage& b) { return a.frame < b.frame; });
        const auto plan = PlanAccompanimentSegments(messages, messages.back().frame, Options(4));
        EXPECT_EQ(plan.size(), c.stretches);
    }
}

TEST(AccompanimentSegments, ShortScoresAndSingleStretchesAreNotCut) {
    EXPECT_EQ(PlanAccompanimentSegments(Legato(15), 15 * kSecond, Options(4)).size(), 1u);
    EXPECT_EQ(PlanAccompanimentSegments(Legato(120), 120 * kSecond, Options(1)).size(), 1u);
    EXPECT_EQ(PlanAccompanimentSegments({}, 0, Options(4)).size(), 1u);
}

}  // namespace
}  // namespace tovi
