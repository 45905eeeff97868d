// Key and tempo for one performance, on the build's own data kit: what the
// song load builds for them, and what it leaves alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "midi/event.h"
#include "midi/meta_events.h"
#include "platform/settings/tovi_env.h"
#include "record/performance_options.h"
#include "score/transpose.h"
#include "song/song_object.h"
#include "voice/open_voice_engine.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

// Lets unique_ptr release an engine with VoiceEngineClose instead of delete.
struct EngineCloser {
    void operator()(VoiceEngine* e) const {
        if (e) VoiceEngineClose(e);
    }
};

// Reads the file in binary so that two results can be compared byte for byte. A file that cannot
// be opened gives an empty string.
std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// (channel, key) of every sounding note-on, in score order.
std::vector<std::pair<int, int>> NotesOf(const CMIDIData& score) {
    std::vector<std::pair<int, int>> notes;
    const CMIDITrack* track = score.GetTrack(0);
    // A note-on with velocity 0 is a note-off by MIDI convention, so it is not counted. Without a
    // track 0 the loop does not run and the list stays empty.
    for (int i = 0; track && i < track->GetEventCount(); ++i)
        if (const auto* on = dynamic_cast<const CNoteOn*>(track->GetEvent(i));
            on && on->GetVelocity())
            notes.emplace_back(on->GetChannel(), on->GetKey());
    return notes;
}

// The score's length in microseconds: its last event under its tempo.
double ScoreUs(const CMIDIData& score) {
    const CMIDITrack* track = score.GetTrack(0);
    // 500000 microseconds a beat is the MIDI default, used until a tempo event is found. The last
    // tempo found is applied to the whole length, so the result is exact for a score with a single
    // tempo. With that default, a last event at tick 960 and a division of 480 give 1,000,000
    // microseconds.
    int32_t tempo = 500000, last = 0;
    for (int i = 0; track && i < track->GetEventCount(); ++i) {
        const CEvent* event = track->GetEvent(i);
        if (const auto* t = dynamic_cast<const CSetTempo*>(event)) tempo = t->GetTempo();
        last = std::max(last, event->GetTime());
    }
    return double(tempo) * last / score.GetHeader().GetDivision();
}

// Length of the voice stream in milliseconds. Lead-in and ending are counted in bytes, 32 to the
// millisecond for 16-bit mono sound at 16 kHz, so 64000 bytes are 2000 ms; the end of the song is
// already in milliseconds.
uint32_t VoiceStreamMs(const CUSongDataX& song) {
    const CEchoVocalGenerator* voice = song.GetVocalGenerator();
    return (voice->LeadInBytes() + voice->EndingBytes()) / 32u + uint32_t(voice->GetSongEndMs());
}

// Runs each test on a private copy of one sample song, with an engine opened on the kit's
// dictionary. Without the dictionary the tests are skipped, not failed.
class PerformanceOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_.reset(OpenVoiceEngineAt(std::string(TOVI_DATA_DIR) + "/dic/pelund006b.vsd"));
        if (!engine_) GTEST_SKIP() << "the data kit has no voice dictionary";
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = fs::temp_directory_path() / ("tovi-perf-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        song_ = folder_ / "song.enka";
        fs::copy_file(fs::path(TOVI_DATA_DIR) / "sample" / "tovilane.enka", song_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The options have to be set before the load, because the load builds the scores and the voice
    // from them. A failed load is reported here but the song is still returned, so callers check
    // the pointers they need.
    std::unique_ptr<CUSongDataX> Load(PerformanceOptions performance) {
        auto song = std::make_unique<CUSongDataX>(engine_.get());
        song->SetPerformance(performance);
        EXPECT_TRUE(song->Load(
            song_.string(), true,
            {std::string(TOVI_DATA_DIR) + "/music", std::string(tovi::kDefaultDigestSalt)}))
            << song->GetLoadError();
        return song;
    }

    std::unique_ptr<VoiceEngine, EngineCloser> engine_;
    fs::path folder_, song_;
};

TEST_F(PerformanceOptionsTest, KeyRaisesEveryAccompanimentNoteAndTheVoicesPitchTogether) {
    const auto plain = Load({});
    const auto raised = Load({+2, 100});
    ASSERT_TRUE(plain->GetVocalGenerator() && raised->GetVocalGenerator());
    EXPECT_EQ(raised->GetRecord().key, plain->GetRecord().key) << "the record keeps its key";

    // Pointers to the getters let the same comparison run on both scores.
    for (auto score : {&CUSongDataX::GetOkeScore, &CUSongDataX::GetGuitarScore}) {
        const auto before = NotesOf(*((*plain).*score)());
        const auto after = NotesOf(*((*raised).*score)());
        ASSERT_EQ(before.size(), after.size());
        // An empty score would pass the loop below without comparing anything.
        ASSERT_FALSE(before.empty());
        for (size_t i = 0; i < before.size(); ++i) {
            ASSERT_EQ(after[i].first, before[i].first);
            // Drums keep their sounds; every pitched note moves by two.
            const int expected = before[i].first == kPercussionChannel
                                     ? before[i].second
                                     : TransposeNote(uint8_t(before[i].second), 2);
            ASSERT_EQ(after[i].second, expected)
                << "note " << i << " on channel " << before[i].first;
        }
    }

    // What the voice engine is told to sing: the same curve, two semitones up.
    const auto& low = plain->GetVocalGenerator()->GetPitchCurve();
    const auto& high = raised->GetVocalGenerator()->GetPitchCurve();
    ASSERT_EQ(low.size(), high.size()) << "a key change keeps the voice's timing";
    int voiced = 0;
    for (size_t i = 0; i < low.size(); ++i) {
        // Frames without a positive pitch have nothing to transpose and must be carried over
        // unchanged.
        if (low[i] <= 0) {
            EXPECT_EQ(high[i], low[i]);
            continue;
        }
        ++voiced;
        // Two semitones are a factor of 2^(2/12), about 1.122, so a value of 200 should become
        // about 224.5.
        EXPECT_NEAR(double(high[i]) / low[i], std::pow(2.0, 2.0 / 12), 0.01) << "frame " << i;
    }
    // Guards against a curve that is almost all unvoiced, on which the ratio would hardly be
    // tested.
    EXPECT_GT(voiced, 100);
}

TEST_F(PerformanceOptionsTest, TempoShortensTheScoresAndTheVoiceStreamInProportion) {
    const auto plain = Load({});
    // The first value slows the song down despite the variable name below: 80 percent makes it
    // 1.25 times as long, 120 percent about 0.833 times.
    for (const int percent : {80, 110, 120}) {
        SCOPED_TRACE(percent);
        const auto faster = Load({0, percent});
        // The tolerance below turns half a beat a minute into a share of the length. For a song at
        // 100 beats and 110 percent, the ratio is 0.909 and the tolerance 0.909 * 0.5 / 110 +
        // 0.002, about 0.006.
        const double ratio = 100.0 / percent;
        // Played at a whole tempo, so at most half a beat a minute off.
        const double tolerance = ratio * 0.5 / (plain->GetRecord().tempo * percent / 100.0) + 0.002;
        for (auto score : {&CUSongDataX::GetOkeScore, &CUSongDataX::GetGuitarScore,
                           &CUSongDataX::GetAccompanimentScore}) {
            const CToviMIDIData* a = ((*plain).*score)();
            const CToviMIDIData* b = ((*faster).*score)();
            EXPECT_NEAR(ScoreUs(*b) / ScoreUs(*a), ratio, tolerance);
        }
        EXPECT_NEAR(ScoreUs(*faster->GetScores()->GetVocalScore()) /
                        ScoreUs(*plain->GetScores()->GetVocalScore()),
                    ratio, tolerance);
        // The voice stream and its lyric timeline keep step with the music.
        const double scoreRatio =
            ScoreUs(*faster->GetAccompanimentScore()) / ScoreUs(*plain->GetAccompanimentScore());
        // The voice is measured against the ratio the scores really have, not the requested one.
        // Rounding of the tempo then cancels out and the narrow tolerance of 0.002 is enough.
        EXPECT_NEAR(double(VoiceStreamMs(*faster)) / VoiceStreamMs(*plain), scoreRatio, 0.002);
        const CSegmentInfoArray& segments = faster->GetVocalGenerator()->GetSegments();
        const CSegmentInfoArray& base = plain->GetVocalGenerator()->GetSegments();
        ASSERT_EQ(segments.GetCount(), base.GetCount());
        const CSegmentInfo* last = segments.GetAt(segments.GetCount() - 1);
        const CSegmentInfo* baseLast = base.GetAt(base.GetCount() - 1);
        EXPECT_NEAR(double(last->endMs) / baseLast->endMs, scoreRatio, 0.002);
        // The tempo applies to this performance only; the loaded record keeps the song's own.
        EXPECT_EQ(faster->GetRecord().tempo, plain->GetRecord().tempo);
    }
}

TEST_F(PerformanceOptionsTest, TheSongFileIsNeverChangedAndValuesOutOfRangeFailTheLoad) {
    const std::string before = Bytes(song_);
    // These are the outermost accepted values, and Load expects both to succeed.
    Load({-6, 80});
    Load({+6, 120});
    EXPECT_EQ(Bytes(song_), before);

    // Each entry is one step outside a limit while its other value is valid, so each of the four
    // limits is tested alone.
    for (const PerformanceOptions bad : {PerformanceOptions{7, 100}, PerformanceOptions{-7, 100},
                                         PerformanceOptions{0, 79}, PerformanceOptions{0, 121}}) {
        CUSongDataX song(engine_.get());
        song.SetPerformance(bad);
        EXPECT_FALSE(song.Load(
            song_.string(), true,
            {std::string(TOVI_DATA_DIR) + "/music", std::string(tovi::kDefaultDigestSalt)}));
        // Finding the prefix at position 0 means the message begins with it, so the load failed
        // because of the options and not for some other reason.
        EXPECT_EQ(song.GetLoadError().rfind("performance: ", 0), 0u) << song.GetLoadError();
        EXPECT_EQ(song.GetVocalGenerator(), nullptr);
    }
    EXPECT_EQ(Bytes(song_), before);
}

}  // namespace
}  // namespace tovi
