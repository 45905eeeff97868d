// The whole performance offline on the build's own data kit: every sample
// song renders with both parts audible, and the accompaniment and the voice
// start where the timeline puts them.
#include "playback/performance_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "midi/event.h"
#include "midi/midi_data.h"
#include "midi/track.h"
#include "platform/settings/tovi_env.h"
#include "song/song_object.h"
#include "voice/open_voice_engine.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

// Gives the root of the data kit, below which the tests find their samples, dictionary, music and
// instrument files. Each test walks the sorted sample songs, loads a copy through the fixture,
// builds a request from it and renders it, then clears one part of a fresh request to hear the
// other alone. RmsOf and FirstOnset turn the resulting samples into a level and a start time to
// compare with the song's own timeline.
std::string DataDir() {
    return TOVI_DATA_DIR;
}

struct EngineCloser {
    void operator()(VoiceEngine* e) const {
        if (e) VoiceEngineClose(e);
    }
};

// Directory iteration has no defined order, so the paths are sorted to make every run visit the
// songs in the same sequence.
std::vector<fs::path> SampleSongs() {
    std::vector<fs::path> songs;
    for (const auto& entry : fs::directory_iterator(fs::path(DataDir()) / "sample"))
        if (entry.path().extension() == ".enka") songs.push_back(entry.path());
    std::sort(songs.begin(), songs.end());
    return songs;
}

// Measures the left channel only, over the half-open range from fromFrame to toFrame. A range
// reaching past the end is cut to the audio there is, and an empty one gives 0, which fails the
// audibility checks instead of dividing by zero.
double RmsOf(const std::vector<int16_t>& interleaved, size_t fromFrame, size_t toFrame) {
    double sum = 0;
    size_t n = 0;
    for (size_t f = fromFrame; f < toFrame && 2 * f + 1 < interleaved.size(); ++f, ++n)
        sum += static_cast<double>(interleaved[2 * f]) * interleaved[2 * f];
    return n ? std::sqrt(sum / n) : 0.0;
}

// The first frame whose level rises above `threshold`.
size_t FirstOnset(const std::vector<int16_t>& interleaved, int threshold) {
    for (size_t f = 0; 2 * f < interleaved.size(); ++f)
        if (std::abs(interleaved[2 * f]) > threshold ||
            std::abs(interleaved[2 * f + 1]) > threshold)
            return f;
    // Audio that never crosses the threshold reports its full length, so a silent rendering looks
    // like a very late onset.
    return interleaved.size() / 2;
}

// Owns the engine and a scratch folder for one test. Songs are locals of the test bodies and hold
// the raw engine pointer, so they are gone before the fixture's members are destroyed.
class PerformanceRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_.reset(OpenVoiceEngineAt(DataDir() + "/dic/pelund006b.vsd"));
        if (!engine_) GTEST_SKIP() << "the data kit has no voice dictionary";
        // The process id keeps test processes running side by side out of each other's folder.
        folder_ = fs::temp_directory_path() / ("tovi-render-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Loads a copy from the scratch folder, so the load never works on the data kit's own file. A
    // failed load is recorded with EXPECT because ASSERT cannot return from a function that yields
    // a value.
    std::unique_ptr<CUSongDataX> Load(const fs::path& sample) {
        const fs::path copy = folder_ / sample.filename();
        fs::copy_file(sample, copy, fs::copy_options::overwrite_existing);
        auto song = std::make_unique<CUSongDataX>(engine_.get());
        EXPECT_TRUE(song->Load(copy.string(), true,
                               {DataDir() + "/music", std::string(tovi::kDefaultDigestSalt)}))
            << song->GetLoadError();
        return song;
    }

    // The request points at the song's score and voice generator, so the song must outlive the
    // rendering. Callers clear or replace one pointer to render a single part.
    PerformanceRequest RequestFor(const CUSongDataX& song) {
        PerformanceRequest request;
        request.accompaniment = song.GetAccompanimentScore();
        song.GetInstrumentFiles(DataDir() + "/dls", request.instrumentFiles);
        request.voice = song.GetVocalGenerator();
        return request;
    }

    std::unique_ptr<VoiceEngine, EngineCloser> engine_;
    fs::path folder_;
};

TEST_F(PerformanceRenderTest, EverySampleSongRendersWithBothPartsAudible) {
    for (const fs::path& sample : SampleSongs()) {
        SCOPED_TRACE(sample.filename().string());
        auto song = Load(sample);
        ASSERT_NE(song->GetVocalGenerator(), nullptr);
        auto audio = RenderPerformance(RequestFor(*song));
        ASSERT_TRUE(audio) << audio.error().Text();
        const size_t frames = audio->interleaved.size() / 2;
        EXPECT_GE(frames, audio->voiceFrames) << "at least the whole voice stream";
        EXPECT_LE(frames, std::max(audio->voiceFrames, audio->accompanimentFrames) + 5 * 44100)
            << "plus no more than the synthesiser's release";

        // During the intro only the accompaniment plays; during the verse the
        // voice joins it.
        const size_t leadInFrames =
            static_cast<size_t>(song->GetLeadInTime()) * kPerformanceRateHz / 60;
        // Only the middle half of the intro is measured, away from its opening and from the
        // voice's entry. The lead-in is counted in sixtieths of a second: a value of 600 is 10 s,
        // and the range runs from 2.5 s to 7.5 s.
        EXPECT_GT(RmsOf(audio->interleaved, leadInFrames / 4, leadInFrames * 3 / 4), 100.0)
            << "the intro is audible";
        PerformanceRequest voiceOnly = RequestFor(*song);
        voiceOnly.accompaniment = nullptr;
        auto voice = RenderPerformance(voiceOnly);
        ASSERT_TRUE(voice);
        EXPECT_GT(RmsOf(voice->interleaved, leadInFrames, voice->interleaved.size() / 2), 300.0)
            << "the voice is audible";
        // No clipping: the limiter keeps every sample inside the 16-bit range.
        int peak = 0;
        for (int16_t s : audio->interleaved) peak = std::max(peak, std::abs(static_cast<int>(s)));
        // Peaks are magnitudes, so a sample of -32768 counts as 32768 and fails as well.
        EXPECT_LT(peak, 32767);
    }
}

TEST_F(PerformanceRenderTest, BodyAndVoiceStartWhereTheTimelineSaysWithin20Ms) {
    for (const fs::path& sample : SampleSongs()) {
        SCOPED_TRACE(sample.filename().string());
        auto song = Load(sample);
        CEchoVocalGenerator* voice = song->GetVocalGenerator();
        ASSERT_NE(voice, nullptr);
        const CSegmentInfoArray& segments = voice->GetSegments();
        // Segment 0 is the intro and segment 1 the first phrase, so both must exist before they
        // are read.
        ASSERT_GT(segments.GetCount(), 1);
        const int leadInEndMs = segments.GetAt(0)->endMs;
        const int firstPhraseMs = segments.GetAt(1)->displayStartMs;

        // The accompaniment's body alone: the set-up events at tick 0 and
        // everything from the first note at or after the end of the intro.
        const CMIDIData* full = song->GetAccompanimentScore();
        // Converts milliseconds to ticks: 10000 ms at 480 ticks a quarter and tempo 120 gives
        // 9600. The product is formed in 64 bits because with those settings an intro of 40 s
        // would already exceed a 32-bit int.
        const int bodyTick =
            static_cast<int>(static_cast<int64_t>(leadInEndMs) * full->GetHeader().GetDivision() *
                             song->GetRecord().tempo / 60000);
        // The same division as the full score keeps the copied tick values at the same moments.
        CMIDIData body(0, full->GetHeader().GetDivision());
        auto* track = new CMIDITrack;
        const CMIDITrack* source = full->GetTrack(0);
        for (int i = 0; i < source->GetEventCount(); ++i) {
            CEvent* e = source->GetEvent(i);
            const bool isNote = dynamic_cast<CNoteOn*>(e) || dynamic_cast<CNoteOff*>(e);
            // Non-note events at tick 0 keep the instruments set up, while the rest of the intro
            // is dropped so that the first sound must be the body's. The allowance of two ticks,
            // about 2 ms at 480 ticks and tempo 120, admits a first note just ahead of the
            // computed tick.
            if (e->GetTime() == 0 && !isNote)
                track->AddEvent(e->Clone());
            else if (e->GetTime() >= bodyTick - 2)
                track->AddEvent(e->Clone());
        }
        body.AddTrack(track);
        PerformanceRequest accompaniment = RequestFor(*song);
        accompaniment.accompaniment = &body;
        accompaniment.voice = nullptr;
        auto bodyAudio = RenderPerformance(accompaniment);
        ASSERT_TRUE(bodyAudio) << bodyAudio.error().Text();
        const double bodyOnsetMs =
            FirstOnset(bodyAudio->interleaved, 200) * 1000.0 / kPerformanceRateHz;
        EXPECT_NEAR(bodyOnsetMs, leadInEndMs, 20.0) << "first body note";

        PerformanceRequest voiceOnly = RequestFor(*song);
        voiceOnly.accompaniment = nullptr;
        auto voiceAudio = RenderPerformance(voiceOnly);
        ASSERT_TRUE(voiceAudio);
        const CPhonemeInfo& firstMora = voice->GetMoras().front();
        // A first consonant is sung just before the mora, so that its vowel
        // starts on time; it may open with a silent closure.
        const double consonantMs =
            firstMora.phonemes.size() == 2 ? firstMora.phonemes[0].FrameCount() * 8.0 : 0.0;
        const double voiceOnsetMs =
            FirstOnset(voiceAudio->interleaved, 200) * 1000.0 / kPerformanceRateHz;
        // The window opens earlier by the length of the consonant, at 8 ms a frame. For a phrase
        // at 10000 ms with a consonant of 10 frames, onsets from 9900 to 10020 ms pass.
        EXPECT_GE(voiceOnsetMs, firstPhraseMs - consonantMs - 20.0) << "first sung mora";
        EXPECT_LE(voiceOnsetMs, firstPhraseMs + 20.0) << "first sung mora";
    }
}

}  // namespace
}  // namespace tovi
