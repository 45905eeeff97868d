// Prosody on hand-made pitch marks: periods that follow the pitch curve,
// silences, recorded periods chosen by time scale, closures, voiced joins,
// and the driver's carrying of time from phoneme to phoneme.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "engine/command_stream.h"
#include "engine/dictionary_format.h"
#include "engine/prosody.h"

namespace tovi {
namespace {

constexpr uint32_t kRate = 16000;

std::vector<Command> Commands(const CommandStream& s) {
    std::vector<Command> out;
    size_t pos = 0;
    Command c;
    while (size_t n = ReadCommand(s.Data(), s.ByteCount(), pos, c)) {
        out.push_back(c);
        pos += n;
    }
    return out;
}

// Output samples of one command.
int OutputOf(const Command& c) {
    if (c.code == kCommandPeriod || c.code == kCommandPeriods) {
        int sum = 0;
        for (int k = 0; k < c.periodCount; ++k) sum += c.Period(k);
        return sum;
    }
    return c.length;
}

int TotalOutput(const CommandStream& s) {
    int sum = 0;
    for (const Command& c : Commands(s)) sum += OutputOf(c);
    return sum;
}

// A flat pitch curve.
std::vector<int32_t> Flat(int hz, int frames = 2000) {
    return std::vector<int32_t>(frames, hz);
}

// `count` voiced marks of `period` samples from `start`.
std::vector<PitchMark> Voiced(int count, int period, int start = 1000) {
    std::vector<PitchMark> marks;
    for (int i = 0; i < count; ++i) {
        marks.push_back(
            {start + i * period, static_cast<int16_t>(period), static_cast<int16_t>(period), 'W'});
    }
    return marks;
}

struct PeriodsCase {
    int target;
    int count;
    int sum;
};

TEST(Periods, FillTheTargetWithTheNearestWholeNumberOfPeriods) {
    const auto pitch = Flat(200);  // 80-sample periods
    const PeriodsCase cases[] = {
        {400, 5, 400},  // exactly
        {250, 3, 240},  // 240 is nearer than 320
        {280, 4, 320},  // a tie keeps the last period
        {50, 1, 80},    // never fewer than one
        {0, 1, 80},     // no target: one period
        {-30, 1, 80},
    };
    for (const auto& c : cases) {
        CommandStream s;
        ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
        EngineVector<int> periods, positions;
        int counter = 100;
        EXPECT_EQ(g.Periods(c.target, counter, periods, positions), c.count) << c.target;
        EXPECT_EQ(std::accumulate(periods.begin(), periods.end(), 0), c.sum) << c.target;
        EXPECT_EQ(g.OutputTime(), c.sum);
        EXPECT_EQ(counter, 100 + c.sum);
        EXPECT_EQ(positions.front(), 100);
    }
}

TEST(Periods, FollowThePitchCurveFrameByFrame) {
    // Frame 0 at 200 Hz (80 samples), from frame 1 (sample 128) on 100 Hz.
    std::vector<int32_t> pitch = {200, 100, 100};
    CommandStream s;
    ProsodyGenerator g(s, kRate, pitch.data(), 3);
    EngineVector<int> periods, positions;
    EXPECT_EQ(g.PeriodsFromZero(400, periods, positions), 4);
    EXPECT_EQ(std::vector<int>(periods.begin(), periods.end()),
              (std::vector<int>{80, 80, 160, 160}));
    EXPECT_EQ(std::vector<int>(positions.begin(), positions.end()),
              (std::vector<int>{0, 80, 160, 320}));
    // Past the end of the curve its last frame holds.
    EXPECT_EQ(g.PeriodAt(1'000'000), 160);

    // No pitch: one period of 0, and the output time stays.
    std::vector<int32_t> none = {0, 0};
    ProsodyGenerator silent(s, kRate, none.data(), 2);
    EXPECT_EQ(silent.PeriodsFromZero(400, periods, positions), 1);
    EXPECT_EQ(periods[0], 0);
    EXPECT_EQ(silent.OutputTime(), 0);
}

TEST(Periods, AreTheNearestWholeSampleToThePitch) {
    // Periods cut down to whole samples sang these notes sharp: 260 Hz is
    // 61.5 samples (cut to 61: +14 cents), 375 Hz 42.7 (cut to 42: +27).
    struct Case {
        int hz;
        int period;
    };
    for (const Case& c : {Case{260, 62}, Case{375, 43}, Case{127, 126}, Case{370, 43},
                          Case{200, 80}, Case{16000, 1}}) {
        const auto pitch = Flat(c.hz);
        CommandStream s;
        ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
        EXPECT_EQ(g.PeriodAt(0), c.period) << c.hz;
        EngineVector<int> periods, positions;
        const int n = g.PeriodsFromZero(16000, periods, positions);
        for (int q = 0; q < n; ++q) EXPECT_EQ(periods[q], c.period) << c.hz;
        // Every period within half a sample of the exact one, so a held note
        // is never more than half a sample a period out of tune.
        EXPECT_LE(std::abs(c.period - static_cast<double>(kRate) / c.hz), 0.5) << c.hz;
    }
}

struct SilenceCase {
    int a;
    int pitchHz;
    std::vector<int> lengths;  // zero period, silence, zero period, ...
    int total;
};

TEST(EmitSilence, ZeroPeriodsAroundTheSilenceAndShortPausesLengthened) {
    const SilenceCase cases[] = {
        {1000, 160, {100, 800, 100}, 1000},
        {250, 160, {100, 100, 100}, 300},  // 2h + f
        {70000, 160, {100, 65335, 100, 100, 4265, 100}, 70000},
    };
    for (const auto& c : cases) {
        CommandStream s;
        const auto pitch = Flat(c.pitchHz, 20000);
        ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
        EXPECT_EQ(g.EmitSilence(c.a), c.total) << c.a;
        EXPECT_EQ(g.OutputTime(), c.total);
        auto cmds = Commands(s);
        ASSERT_EQ(cmds.size(), c.lengths.size()) << c.a;
        for (size_t i = 0; i < cmds.size(); ++i) {
            EXPECT_EQ(cmds[i].code, i % 3 == 1 ? kCommandSilence : kCommandPeriod) << i;
            EXPECT_EQ(OutputOf(cmds[i]), c.lengths[i]) << c.a << " command " << i;
            if (cmds[i].code == kCommandPeriod) EXPECT_EQ(cmds[i].segment.amplitude, 0);
        }
    }
}

TEST(EmitLeadPeriod, OneSilentPeriodThatLeavesTheClock) {
    CommandStream s;
    const auto pitch = Flat(200);
    ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
    EXPECT_EQ(g.EmitLeadPeriod(), 80);
    EXPECT_EQ(g.OutputTime(), 0);
    auto cmds = Commands(s);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].code, kCommandPeriod);
    EXPECT_EQ(cmds[0].segment.amplitude, 0);
    EXPECT_EQ(cmds[0].segment.first, 160);
    EXPECT_EQ(cmds[0].segment.second, 160);
    EXPECT_EQ(cmds[0].Period(0), 80);
}

// Ten recorded periods of 80 samples (800 samples from the first start to
// the last centre), sung at 200 Hz over different lengths.
struct ScaleCase {
    int a;
    std::vector<int> marks;  // the recorded period each output period reuses
};

TEST(EmitUnit, RecordedPeriodsAreRepeatedOrSkippedByTimeScale) {
    const auto recorded = Voiced(10, 80);
    const ScaleCase cases[] = {
        {400, {0, 2, 4, 6, 8}},                                                // m = 0.5
        {800, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},                                 // m = 1
        {1600, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9}},  // m = 2
    };
    for (const auto& c : cases) {
        CommandStream s;
        const auto pitch = Flat(200);
        ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
        EXPECT_EQ(g.EmitUnit(c.a, recorded.data(), 10, 0.5f, false, false, false), c.a);
        auto cmds = Commands(s);
        ASSERT_EQ(cmds.size(), c.marks.size()) << c.a;
        for (size_t k = 0; k < cmds.size(); ++k) {
            EXPECT_EQ(cmds[k].code, kCommandPeriod);
            EXPECT_EQ(cmds[k].Period(0), 80);
            EXPECT_EQ(cmds[k].segment.amplitude, 512);
            EXPECT_EQ(cmds[k].segment.offsetBytes,
                      static_cast<uint32_t>(recorded[c.marks[k]].start * 2))
                << "a=" << c.a << " period " << k;
        }
    }
}

TEST(EmitUnit, TimeScaleNeverFallsBelowATenth) {
    const std::vector<PitchMark> noise = {{3000, 500, 500, 'S'}};
    const std::pair<int, int> cases[] = {{10, 100}, {50, 100}, {200, 200}, {2000, 2000}};
    for (auto [a, out] : cases) {
        CommandStream s;
        const auto pitch = Flat(200);
        ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
        EXPECT_EQ(g.EmitUnit(a, noise.data(), 1, 1.0f, false, false, false), out) << a;
        auto cmds = Commands(s);
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0].code, kCommandUnvoiced);
        EXPECT_EQ(cmds[0].length, out);
        EXPECT_EQ(cmds[0].segment.offsetBytes, 6000u);
    }
}

TEST(EmitUnit, ClosureBecomesSilenceBeforeItsBurst) {
    // A closure of 400 samples, then a 60-sample burst.
    const std::vector<PitchMark> plosive = {{0, 200, 200, 'Q'}, {5000, 20, 40, 'P'}};
    CommandStream s;
    const auto pitch = Flat(200);
    ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
    EXPECT_EQ(g.EmitUnit(800, plosive.data(), 2, 1.0f, false, false, false), 800);
    auto cmds = Commands(s);
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].code, kCommandPeriod);
    EXPECT_EQ(cmds[0].segment.amplitude, 0);
    EXPECT_EQ(cmds[0].Period(0), 80);
    EXPECT_EQ(cmds[1].code, kCommandSilence);
    EXPECT_EQ(cmds[1].length, 660);  // (60 + 400) × 800/460 − 80 − 60
    EXPECT_EQ(cmds[2].code, kCommandBurst);
    EXPECT_EQ(cmds[2].length, 60);
    EXPECT_EQ(cmds[2].segment.offsetBytes, 10000u);

    // A closure must lead to a burst.
    const std::vector<PitchMark> broken = {{0, 200, 200, 'Q'}, {5000, 80, 80, 'W'}};
    CommandStream s2;
    ProsodyGenerator g2(s2, kRate, pitch.data(), static_cast<int>(pitch.size()));
    EXPECT_EQ(g2.EmitUnit(800, broken.data(), 2, 1.0f, false, false, false), -1);
    // A lone closure is nothing at all.
    EXPECT_EQ(g2.EmitUnit(800, broken.data(), 1, 1.0f, false, false, false), 0);
}

// Two voiced phonemes joined: the first's last period opens a multi-period
// command that cross-fades over 20 ms of each phoneme.
TEST(EmitUnit, VoicedJoinCrossFadesInOneCommandAcrossBothPhonemes) {
    const auto first = Voiced(10, 80, 1000);
    const auto second = Voiced(10, 80, 9000);
    const auto pitch = Flat(200);
    for (bool nextJoined : {true, false}) {
        CommandStream s;
        ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
        EXPECT_EQ(g.EmitUnit(800, first.data(), 10, 1.0f, false, true, nextJoined), 800);
        if (nextJoined) {
            EXPECT_TRUE(s.IsOpen());
            EXPECT_EQ(g.EmitUnit(800, second.data(), 10, 1.0f, true, false, false), 800);
        }
        EXPECT_FALSE(s.IsOpen());
        auto cmds = Commands(s);
        // 480 samples of single periods, then the multi-period command.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(cmds[k].code, kCommandPeriod);
        ASSERT_EQ(cmds[5].code, kCommandPeriods);
        if (nextJoined) {
            EXPECT_EQ(cmds[5].periodCount, 1 + 4 + 4);  // its own period, 20 ms, 20 ms of the next
            ASSERT_EQ(cmds.size(), 6u + 6u);
            // The next phoneme resumes past the 20 ms it gave the cross-fade.
            EXPECT_EQ(cmds[6].segment.offsetBytes, static_cast<uint32_t>((9000 + 4 * 80) * 2));
        } else {
            EXPECT_EQ(cmds[5].periodCount, 1 + 3);  // the last period fades out alone
            ASSERT_EQ(cmds.size(), 7u);
            EXPECT_EQ(cmds[6].code, kCommandPeriod);
            EXPECT_EQ(cmds[6].segment.amplitude, 0);
        }
        EXPECT_EQ(TotalOutput(s), nextJoined ? 1600 : 800);
    }
}

TEST(EmitJoined, FirstHalfFromOneUnitSecondFromTheOther) {
    const auto a = Voiced(10, 80, 1000);
    const auto b = Voiced(10, 80, 20000);
    const auto pitch = Flat(200);
    CommandStream s;
    ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
    const int emitted = g.EmitJoined(1600, a.data(), 10, b.data(), 10, 1.0f, 0.5f);
    EXPECT_NEAR(emitted, 1600, 80);
    auto cmds = Commands(s);
    ASSERT_GE(cmds.size(), 3u);
    EXPECT_LT(cmds.front().segment.offsetBytes, 20000u * 2);
    EXPECT_EQ(cmds.front().segment.amplitude, 1024);
    EXPECT_GE(cmds.back().segment.offsetBytes, 20000u * 2);
    EXPECT_EQ(cmds.back().segment.amplitude, 512);
    // One cross-fade between the halves.
    int multi = 0;
    for (const auto& c : cmds) multi += c.code == kCommandPeriods;
    EXPECT_EQ(multi, 1);
    EXPECT_EQ(TotalOutput(s), emitted);
}

TEST(EmitJoined, SharedFricativeTakesTheFirstHalfOfOneAndTheSecondHalfOfTheOther) {
    const std::vector<PitchMark> a = {{1000, 400, 400, 'S'}};
    const std::vector<PitchMark> b = {{9000, 400, 400, 'S'}};
    const auto pitch = Flat(200);
    CommandStream s;
    ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
    EXPECT_EQ(g.EmitJoined(1000, a.data(), 1, b.data(), 1, 1.0f, 1.0f), 1000);
    auto cmds = Commands(s);
    ASSERT_EQ(cmds.size(), 2u);
    for (const auto& c : cmds) {
        EXPECT_EQ(c.code, kCommandUnvoiced);
        EXPECT_EQ(c.length, 500);  // the phoneme divided by the halves' recorded lengths
        EXPECT_EQ(c.segment.first, 200);
        EXPECT_EQ(c.segment.second, 200);
    }
    EXPECT_EQ(cmds[0].segment.offsetBytes, 1000u * 2);          // A from its start
    EXPECT_EQ(cmds[1].segment.offsetBytes, (9000u + 400) * 2);  // B from its centre
}

ProsodyRecord Record(uint8_t id, int samples, const std::vector<PitchMark>* marks = nullptr) {
    ProsodyRecord r;
    r.phonemeId = id;
    r.samples = samples;
    if (marks) {
        r.marks = marks->data();
        r.markCount = static_cast<int>(marks->size());
    }
    return r;
}

TEST(GenerateCommands, OutputLengthFollowsTheSequenceAndPausesBorrowFromTheNextPhoneme) {
    const auto vowel = Voiced(20, 80);
    const auto pitch = Flat(160, 4000);  // 100-sample periods
    // A pause shorter than its three periods (150 < 300) takes its surplus
    // from the vowel after it.
    std::vector<ProsodyRecord> records = {Record(kPhQ, 0),    Record(kPhA, 4000, &vowel),
                                          Record(kPhQ, 150),  Record(kPhA, 2000, &vowel),
                                          Record(kPhQ, 1000), Record(kPhO, 3000, &vowel),
                                          Record(kPhQ, 0)};
    CommandStream s;
    ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
    const int count = g.GenerateCommands(records.data(), static_cast<int>(records.size()), true);
    EXPECT_EQ(count, s.CommandCount());
    int target = 0;
    for (const auto& r : records) target += r.samples;
    EXPECT_NEAR(TotalOutput(s), target, 100);

    auto cmds = Commands(s);
    EXPECT_EQ(cmds[0].segment.amplitude, 0);  // the lead period
    int silences = 0;
    for (const auto& c : cmds) {
        if (c.code == kCommandSilence) {
            ++silences;
            // The short pause keeps only its closing period; the long one
            // loses its two periods to the zero-amplitude commands.
            EXPECT_TRUE(c.length == 100 || (c.length >= 700 && c.length <= 900)) << c.length;
        }
    }
    EXPECT_EQ(silences, 2);
}

TEST(GenerateCommands, ClosureIsSilentBeforeAPlosiveAndKeepsItsTimeOtherwise) {
    const auto vowel = Voiced(20, 80);
    const auto pitch = Flat(160, 4000);
    for (uint8_t next : {kPhK, kPhS}) {
        std::vector<ProsodyRecord> records = {
            Record(kPhQ, 0), Record(kPhA, 2000, &vowel), Record(kPhq, 1000, &vowel),
            Record(next, 0), Record(kPhA, 2000, &vowel), Record(kPhQ, 0)};
        records[2].followingId = kPhT;
        CommandStream s;
        ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
        ASSERT_GT(g.GenerateCommands(records.data(), static_cast<int>(records.size()), true), 0);
        int silence = 0;
        for (const auto& c : Commands(s)) silence += c.code == kCommandSilence ? c.length : 0;
        // Before "k" the closure is a pause; before "s" its time passes to
        // the next phonemes instead.
        EXPECT_EQ(silence, next == kPhK ? 800 : 0);
        EXPECT_NEAR(TotalOutput(s), 5000, 100);
    }
}

TEST(GenerateCommands, WithoutUnitSelectionEveryRecordIsSilence) {
    std::vector<ProsodyRecord> records = {Record(kPhQ, 1000)};
    const auto pitch = Flat(160, 200);
    CommandStream s;
    ProsodyGenerator g(s, kRate, pitch.data(), static_cast<int>(pitch.size()));
    EXPECT_EQ(g.GenerateCommands(records.data(), 1, false), 3);
    EXPECT_EQ(TotalOutput(s), 1000);
}

}  // namespace
}  // namespace tovi
