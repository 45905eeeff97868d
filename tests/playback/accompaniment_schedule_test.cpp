#include "playback/accompaniment_schedule.h"

#include <gtest/gtest.h>

#include "midi/event.h"
#include "midi/meta_events.h"
#include "midi/midi_data.h"
#include "midi/track.h"

namespace tovi {
namespace {

std::unique_ptr<CMIDIData> ScoreOf(std::initializer_list<CEvent*> events) {
    auto score = std::make_unique<CMIDIData>(0, 480);
    auto* track = new CMIDITrack;
    for (CEvent* e : events) track->AddEvent(e);
    score->AddTrack(track);
    return score;
}

TEST(AccompanimentSchedule, DueTimesKeepTheTempoInMicroseconds) {
    struct Case {
        int32_t tempo;
        int64_t tick;
        int64_t dueUs;
    };
    for (const Case& c : {Case{500000, 960, 1000000}, Case{60000000 / 70, 480, 857142},
                          Case{500000, 0, 0}, Case{833333, 1920, 3333332}}) {
        EXPECT_EQ(DueUs(c.tempo, c.tick, 480), c.dueUs) << c.tempo << " " << c.tick;
        EXPECT_EQ(DueMs(c.tempo, c.tick, 480), c.dueUs / 1000) << c.tempo << " " << c.tick;
    }
    EXPECT_EQ(DueMs(500000, 960, 0), 0) << "no division, no division by zero";
}

// The voice converts ticks with the song's beats per minute; the band's due
// times must not drift from it over a long song. Cutting the tempo to whole
// milliseconds per beat put the band 75-140 ms ahead by the last bar; what
// is left is the score's tempo being whole microseconds, under 2 ms in ten
// minutes.
TEST(AccompanimentSchedule, BandStaysOnTheVoiceClockToTheLastBar) {
    constexpr int kDivision = 480;
    for (int bpm : {70, 83, 97, 120, 133, 160}) {
        const int32_t tempoUs = 60000000 / bpm;  // as the score's tempo event carries it
        const int64_t lastTick = int64_t{bpm} * 10 * kDivision;  // ten minutes
        for (int64_t tick : {int64_t{kDivision} * 16, lastTick}) {
            const double voiceMs = tick * 60000.0 / (double{kDivision} * bpm);
            EXPECT_NEAR(static_cast<double>(DueMs(tempoUs, tick, kDivision)), voiceMs, 2.0)
                << bpm << " bpm, tick " << tick;
        }
    }
}

TEST(AccompanimentSchedule, SendsChannelMessagesButNeverBankSelect) {
    auto score = ScoreOf({new CSetTempo(0, 857142), new CProgramChange(0, 1, 5),
                          new CControlChange(0, 1, 0, 3), new CControlChange(0, 1, 32, 1),
                          new CControlChange(0, 1, 7, 100), new CNoteOn(480, 1, 60, 90),
                          new CNoteOff(960, 1, 60, 0), new CEndOfTrack(960)});
    auto schedule = ScheduleAccompaniment(*score);
    ASSERT_TRUE(schedule);
    ASSERT_EQ(schedule->size(), 4u);
    EXPECT_EQ((*schedule)[0].status, 0xC1);
    EXPECT_EQ((*schedule)[0].data1, 5);
    EXPECT_EQ((*schedule)[1].status, 0xB1);
    EXPECT_EQ((*schedule)[1].data1, 7) << "controller 7 is sent, 0 and 32 are not";
    EXPECT_EQ((*schedule)[2].status, 0x91);
    EXPECT_EQ((*schedule)[2].dueMs, 857);
    EXPECT_EQ((*schedule)[3].dueMs, 1714);
    EXPECT_EQ((*schedule)[3].dueUs, 1714284);
}

TEST(AccompanimentSchedule, AMetaEventOtherThanTempoEndsThePerformance) {
    CEvent* text = CreateMetaEvent(480, 0x01);
    auto score = ScoreOf({new CNoteOn(0, 0, 60, 90), text, new CNoteOff(960, 0, 60, 0)});
    auto schedule = ScheduleAccompaniment(*score);
    ASSERT_TRUE(schedule);
    EXPECT_EQ(schedule->size(), 1u);
}

TEST(AccompanimentSchedule, ScoreWithoutTrackIsRefused) {
    CMIDIData empty(0, 480);
    EXPECT_FALSE(ScheduleAccompaniment(empty));
}

}  // namespace
}  // namespace tovi
