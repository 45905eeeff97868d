// Starting and pausing a performance part-way: the chased accompaniment and
// the voice stream that starts, mutes and pauses with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "midi/event.h"
#include "midi/meta_events.h"
#include "playback/accompaniment_schedule.h"
#include "playback/chased_score.h"
#include "playback/performance_voice.h"
#include "playback_fakes.h"

namespace tovi {
namespace {

using testing::Held;
using testing::MakeSource;
using testing::PatternSource;

// 60 quarter notes a minute at 480 ticks: 480 ticks a second.
//   0 ms   program 5, volume 100, note 60 on (held to 2 s)
//   250    pitch bend up
//   500    volume 80
//   1000   note 62 on, off at 1500
//   2000   note 60 off
std::unique_ptr<CMIDIData> Score() {
    auto score = std::make_unique<CMIDIData>(0, 480);
    auto* track = new CMIDITrack;
    // The tempo is in microseconds a quarter note, so one quarter lasts a second and tick 480
    // falls at 1000 ms.
    track->AddEvent(new CSetTempo(0, 1000000));
    track->AddEvent(new CProgramChange(0, 1, 5));
    track->AddEvent(new CControlChange(0, 1, 7, 100));
    track->AddEvent(new CNoteOn(0, 1, 60, 90));
    track->AddEvent(new CPitchBendChange(120, 1, 1000));
    track->AddEvent(new CControlChange(240, 1, 7, 80));
    track->AddEvent(new CNoteOn(480, 1, 62, 90));
    track->AddEvent(new CNoteOff(720, 1, 62, 0));
    track->AddEvent(new CNoteOff(960, 1, 60, 0));
    score->AddTrack(track);
    return score;
}

// One scheduled message reduced to its due time and three MIDI bytes, so that whole schedules can
// be compared with == against literal lists.
struct Sent {
    int64_t dueMs;
    uint8_t status, data1, data2;
    bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& s, std::ostream* out) {
    *out << s.dueMs << " ms " << std::hex << int(s.status) << " " << std::dec << int(s.data1) << " "
         << int(s.data2);
}

// Runs a score through the scheduler and flattens the result. If scheduling fails, the failure is
// recorded and an empty list returned, so callers check the size before they index.
std::vector<Sent> Played(const CMIDIData& score) {
    std::vector<Sent> sent;
    const auto schedule = ScheduleAccompaniment(score);
    EXPECT_TRUE(schedule.has_value());
    if (!schedule) return sent;
    for (const ScheduledMessage& m : *schedule)
        sent.push_back({m.dueMs, m.status, m.data1, m.data2});
    return sent;
}

// Chases the score into a fresh holder and schedules that, so the due times count from the start
// point instead of from the song's beginning.
std::vector<Sent> PlayedFrom(const CMIDIData& score, int64_t startMs) {
    CMIDIData holder(0, 480);
    EXPECT_TRUE(ChaseScoreInto(score, startMs, holder));
    return Played(holder);
}

TEST(ChasedScore, StartsWithTheChannelStateAndNeverStrikesAHeldNoteAgain) {
    const auto score = Score();
    const std::vector<Sent> whole = Played(*score);
    // The score has nine events but eight messages: the tempo shapes the due times and is not sent
    // itself.
    ASSERT_EQ(whole.size(), 8u);
    // The bend is taken from the full schedule, where it follows the program, the volume and note
    // 60, so its data bytes need not be spelled out. Only its time changes, from 250 ms to 0.
    Sent bend = whole[3];
    ASSERT_EQ(bend.status, 0xE1);
    bend.dueMs = 0;
    // Both volumes are replayed in their original order, so 80 is the one left in force. Note 62
    // moves from 1000 to 250 ms and its release from 1500 to 750 ms.
    const std::vector<Sent> from750 = {
        {0, 0xC1, 5, 0},  {0, 0xB1, 7, 100},   bend,
        {0, 0xB1, 7, 80}, {250, 0x91, 62, 90}, {750, 0x81, 62, 0},
    };
    EXPECT_EQ(PlayedFrom(*score, 750), from750)
        << "note 60, sounding at 750 ms, is neither struck again nor released";
    // From the start, the score as it is.
    EXPECT_EQ(PlayedFrom(*score, 0), Played(*score));
    // An event exactly at the start point plays at the new 0.
    const auto from1000 = PlayedFrom(*score, 1000);
    ASSERT_FALSE(from1000.empty());
    EXPECT_EQ(from1000.back(), (Sent{500, 0x81, 62, 0}));
    // Index 4 comes right after the four state messages: program, two volumes and bend.
    EXPECT_EQ(from1000[4], (Sent{0, 0x91, 62, 90}));
    // Past the end only the state is left.
    EXPECT_EQ(PlayedFrom(*score, 5000).size(), 4u);
}

TEST(ChasedScore, RestruckHeldNotesSoundAgainAfterTheStateAndEndWhereTheyDid) {
    const auto score = Score();
    // Note 60 on channel 1 is held at 750 ms, and a drum (to 1250 ms) too,
    // which is not struck again.
    score->GetTrack(0)->AddEvent(new CNoteOn(0, 9, 49, 100));
    // Tick 600 is 1250 ms, which puts the drum across the 750 ms start point just as note 60 is.
    score->GetTrack(0)->AddEvent(new CNoteOff(600, 9, 49, 0));
    // The drum's events were added after the score's last ones, so the track is put back into time
    // order before it is chased.
    score->GetTrack(0)->Sort();
    CMIDIData holder(0, 480);
    ASSERT_TRUE(ChaseScoreInto(*score, 750, holder, HeldNotes::kRestruck));
    const std::vector<Sent> sent = Played(holder);
    ASSERT_GE(sent.size(), 5u);
    // In the score, note 60 is struck before the bend and the second volume. Restruck, it must
    // follow all four state messages, or it would begin with the wrong sound.
    EXPECT_EQ(sent[4], (Sent{0, 0x91, 60, 90})) << "after the program, volumes and bend";
    EXPECT_EQ(sent.back(), (Sent{1250, 0x81, 60, 0})) << "released where it ends, 2 s - 750 ms";
    for (const Sent& s : sent) EXPECT_FALSE(s.status == 0x99) << "no drum struck mid-hit";
    // The drum's release would fall at 1250 - 750 = 500 ms, so that exact message is searched for.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Sent{500, 0x89, 49, 0}), 0)
        << "nor is its note-off sent";
}

TEST(ChasedScore, KeepsTheTempoInForceAndHasNothingToChaseWithoutATrack) {
    const auto score = Score();
    CMIDIData holder(0, 480);
    ASSERT_TRUE(ChaseScoreInto(*score, 750, holder));
    // The tempo never shows in the sent messages, so the holder's own track is inspected. Without
    // this event a MIDI score falls back to 500000 microseconds a quarter, and this one would run
    // twice as fast.
    const auto* tempo = dynamic_cast<const CSetTempo*>(holder.GetTrack(0)->GetEvent(0));
    ASSERT_NE(tempo, nullptr) << "the tempo comes first, at tick 0";
    EXPECT_EQ(tempo->GetTempo(), 1000000);
    EXPECT_EQ(tempo->GetTime(), 0);

    CMIDIData empty(0, 480);
    EXPECT_FALSE(ChaseScoreInto(empty, 750, holder));
    // The one track counted here comes from the successful chase above.
    EXPECT_EQ(holder.GetTrackCount(), 1) << "a failed chase leaves the holder as it was";
}

// Everything a voice stream hands out, read in `chunk`-byte reads.
std::vector<uint8_t> ReadAll(AudioDataSource& source, uint32_t chunk, size_t limit = 1u << 20) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer(chunk);
    // Stops at the end of the stream, at a read that gives nothing, or once the limit is reached,
    // so a source that never finishes cannot hang the test.
    while (!source.IsFinished() && bytes.size() < limit) {
        uint32_t written = 0;
        EXPECT_TRUE(source.Read(buffer.data(), chunk, &written));
        if (written == 0) break;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + written);
    }
    return bytes;
}

// Tries all four combinations of muted and prepared, since each must yield the same number of
// bytes. One second is 32000 bytes, so a millisecond is 32.
TEST(PerformanceVoice, StartsAtItsPositionAndMutedKeepsTheLengthInSilence) {
    constexpr uint32_t kTotal = 32 * 1000;  // one second
    for (const bool muted : {false, true})
        for (const bool prepared : {false, true}) {
            SCOPED_TRACE(std::string(muted ? "muted" : "voiced") + (prepared ? ", prepared" : ""));
            Held<PatternSource> source = MakeSource(kTotal);
            Held<CPerformanceVoice> voice(new CPerformanceVoice(source.get(), 250, muted));
            voice->AddRef();
            if (prepared) {
                ASSERT_TRUE(voice->Prepare());
            }
            // The count is taken after Prepare, so any read that Rewind makes to skip ahead would
            // show as a difference.
            const int readsBefore = source->reads;
            ASSERT_TRUE(voice->Rewind());
            if (prepared) {
                EXPECT_EQ(source->reads, readsBefore)
                    << "the skip was done before the stream opened";
            }
            const std::vector<uint8_t> bytes = ReadAll(*voice, 1000);
            // 250 ms are 8000 bytes, which leaves 24000. Muting must not shorten this, because the
            // stream's length also carries the timing.
            ASSERT_EQ(bytes.size(), kTotal - 250 * 32)
                << "the 250 ms before the start are left out";
            // Byte i of the stream must be byte 8000 + i of the source, which catches a skip that
            // is off by even one byte.
            for (size_t i = 0; i < bytes.size(); ++i)
                ASSERT_EQ(bytes[i], muted ? 0 : PatternSource::ByteAt(uint32_t(250 * 32 + i))) << i;
            EXPECT_TRUE(voice->IsFinished());
        }
}

TEST(PerformanceVoice, ARewindAfterPlayingStartsAtTheStartPositionAgain) {
    Held<PatternSource> source = MakeSource(32 * 1000);
    Held<CPerformanceVoice> voice(new CPerformanceVoice(source.get(), 100, false));
    voice->AddRef();
    ASSERT_TRUE(voice->Prepare());
    ASSERT_TRUE(voice->Rewind());
    // Reads to the end, so the second Rewind starts from a finished source and can no longer rely
    // on the skip Prepare made.
    ReadAll(*voice, 3200);
    ASSERT_TRUE(voice->Rewind());
    std::vector<uint8_t> buffer(16);
    uint32_t written = 0;
    ASSERT_TRUE(voice->Read(buffer.data(), 16, &written));
    // The start position of 100 ms is byte 3200 of the source. A rewind that went back to the
    // source's own beginning would deliver byte 0 here.
    EXPECT_EQ(buffer[0], PatternSource::ByteAt(100 * 32));
}

}  // namespace
}  // namespace tovi
