// The streaming render against the whole-song render it replaced: the same
// accompaniment, voice and limiter computed over whole-song buffers must give
// the same samples, whatever the voice's offset.
#include <gtest/gtest.h>
#include <signal.h>
#include <soxr.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>

#include "midi/event.h"
#include "midi/midi_data.h"
#include "midi/track.h"
#include "platform/settings/tovi_env.h"
#include "platform/synth/audible_release.h"
#include "platform/synth/offline_render.h"
#include "platform/synth/synth_port.h"
#include "playback/accompaniment_feed.h"
#include "playback/accompaniment_gain.h"
#include "playback/accompaniment_schedule.h"
#include "playback/performance_render.h"
#include "song/song_object.h"
#include "tests/support/reference_limiter.h"
#include "voice/open_voice_engine.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

// The first `limitBytes` of another source: a short song out of a long one.
class ShortSource : public AudioDataSource {
  public:
    // Keeps a reference, not a copy, so `whole` must outlive this object, and reads here move the
    // position of `whole` itself.
    ShortSource(AudioDataSource& whole, uint32_t limitBytes) : whole_(whole), limit_(limitBytes) {}
    const PcmFormat& GetFormat() const override { return whole_.GetFormat(); }
    // Shrinks each request to what is left of the limit. With 448,000 bytes and requests of
    // 16,000, the 28th read reaches the limit and the 29th asks for zero bytes, which is what ends
    // a loop that reads until nothing is written.
    bool Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) override {
        const uint32_t n = std::min(byteCount, limit_ - done_);
        if (!whole_.Read(destination, n, written)) return false;
        done_ += *written;
        return true;
    }
    bool IsFinished() const override { return done_ >= limit_ || whole_.IsFinished(); }
    // The count goes back to zero together with the inner source; otherwise a second pass would
    // find the limit already used up.
    bool Rewind() override {
        done_ = 0;
        return whole_.Rewind();
    }

  private:
    AudioDataSource& whole_;
    uint32_t limit_;
    uint32_t done_ = 0;
};

// The render as it was before it streamed: every part held whole.
std::vector<int16_t> WholeSongRender(const PerformanceRequest& request) {
    // The block size affects the result's length: the test for a faded tail is made once per
    // block, so the mix can end early only on a multiple of 4096 frames.
    constexpr size_t kBlock = 4096;
    std::vector<float> mix;
    if (request.accompaniment) {
        const auto schedule = ScheduleAccompaniment(*request.accompaniment);
        synth::SynthOptions options;
        options.sampleRateHz = kPerformanceRateHz;
        options.gain = ArrangedAccompanimentGain(request.accompanimentGain, request.accompaniment);
        // As the render's own synthesisers do.
        options.letGoInaudible = true;
        // All messages get frame 0 here, so the ceilings can depend only on what the messages are
        // and their order, not on when they are due.
        std::vector<synth::FramedMessage> framed;
        for (const ScheduledMessage& m : *schedule)
            framed.push_back({0, m.status, m.data1, m.data2});
        options.channelCeilingDb = synth::ChannelCeilingsDb(framed);
        auto port = synth::SynthPort::Create(options);
        EXPECT_TRUE(port);
        EXPECT_TRUE((*port)->LoadCollectionFiles(request.instrumentFiles));
        std::vector<synth::TimedMessage> messages;
        uint64_t lastDueUs = 0;
        for (const ScheduledMessage& m : *schedule) {
            messages.push_back({static_cast<uint64_t>(m.dueUs), m.status, m.data1, m.data2});
            // Takes the maximum rather than the last entry, so the end is right even if the
            // schedule is not sorted by time.
            lastDueUs = std::max<uint64_t>(lastDueUs, m.dueUs);
        }
        synth::OfflineRenderer renderer(**port, std::move(messages));
        const uint64_t last = renderer.DueFrame(lastDueUs);
        // The tail may ring for at most four seconds after the last message, even if it never
        // fades.
        const uint64_t maxFrames = last + 4 * kPerformanceRateHz;
        std::vector<float> block(2 * kBlock);
        while (renderer.positionFrames() < maxFrames) {
            const size_t n = std::min<uint64_t>(kBlock, maxFrames - renderer.positionFrames());
            renderer.RenderFloat(block.data(), n);
            // Only the n frames just rendered are kept: two floats a frame, left and right.
            mix.insert(mix.end(), block.begin(), block.begin() + 2 * n);
            // Ends early once all messages are played and a whole block is quiet. The block must
            // be full, because after a shorter one the rest of the buffer still holds older
            // samples. The limit of 1e-4 is about three steps of sixteen-bit audio. The quiet
            // block is already in the mix and counts towards its length.
            if (renderer.finished() && renderer.positionFrames() > last && n == kBlock &&
                std::all_of(block.begin(), block.end(),
                            [](float s) { return std::fabs(s) <= 1e-4f; }))
                break;
        }
    }
    if (request.voice) {
        std::vector<float> voice;
        // The streamed render of the same request has already read this source, so it has to start
        // again from the beginning.
        EXPECT_TRUE(request.voice->Rewind());
        std::vector<uint8_t> bytes(16000);
        // `written` starts at 1 only to enter the loop; a read that delivers nothing ends it. Each
        // read brings at most 8000 samples, scaled to the range -1 to 1.
        for (uint32_t written = 1; written > 0;) {
            EXPECT_TRUE(request.voice->Read(bytes.data(), 16000, &written));
            const auto* s = reinterpret_cast<const int16_t*>(bytes.data());
            for (uint32_t i = 0; i < written / 2; ++i) voice.push_back(s[i] / 32768.0f);
        }
        // Room for a rate up to three times the voice's own, plus a little slack; soxr writes no
        // more than the buffer holds, so a higher ratio would cut the voice short.
        std::vector<float> resampled(voice.size() * 3 + 16);
        size_t produced = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // The voice goes through in a single call as one channel. soxr returns a null error on
        // success, and `produced` tells how much of the buffer is real output.
        EXPECT_EQ(soxr_oneshot(request.voice->GetFormat().samplesPerSec, kPerformanceRateHz, 1,
                               voice.data(), voice.size(), nullptr, resampled.data(),
                               resampled.size(), &produced, &io, &quality, nullptr),
                  nullptr);
        resampled.resize(produced);
        // The offset in frames, rounded towards zero: at a rate of 44100, 120 ms would be 5292
        // frames and -75 ms would be -3307. The 64-bit product avoids overflow.
        const int64_t offset = int64_t{request.avOffsetMs} * kPerformanceRateHz / 1000;
        // A voice that would end before the song starts gives 0 here, so the size below never
        // comes from a negative number. The mix only grows: a longer accompaniment keeps its
        // length, and without one the voice alone sets it.
        const int64_t end = std::max<int64_t>(0, offset + static_cast<int64_t>(produced));
        if (mix.size() < static_cast<size_t>(end) * 2) mix.resize(static_cast<size_t>(end) * 2);
        for (size_t i = 0; i < produced; ++i) {
            const int64_t f = offset + static_cast<int64_t>(i);
            // With a negative offset the start of the voice is dropped; the accompaniment stays
            // where it is.
            if (f < 0) continue;
            // The single voice channel is added equally to left and right.
            mix[2 * f] += resampled[i];
            mix[2 * f + 1] += resampled[i];
        }
    }
    // The look-ahead limiter over the whole song.
    const std::vector<float> limited =
        testing::LimitWholeBuffer(mix, kPerformanceRateHz, kPerformanceCeiling);
    std::vector<int16_t> out(limited.size());
    // The upper bound is one step below 1, since 1.0 * 32768 would not fit in sixteen bits; -1.0
    // gives exactly -32768.
    for (size_t i = 0; i < limited.size(); ++i)
        out[i] = static_cast<int16_t>(
            std::lrint(std::clamp(limited[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f));
    return out;
}

TEST(StreamingRender, EqualsTheWholeSongRenderSampleForSample) {
    const std::string data = TOVI_DATA_DIR;
    VoiceEngine* engine = OpenVoiceEngineAt(data + "/dic/pelund006b.vsd");
    if (!engine) GTEST_SKIP() << "the data kit has no voice dictionary";
    // The process id keeps test programs running at the same time out of each other's folders.
    const fs::path folder = fs::temp_directory_path() / ("tovi-stream-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::copy_file(data + "/sample/tovilane.enka", folder / "song.enka");
    {
        // The song lives in this inner block so that it is destroyed before its engine is closed
        // and its folder removed.
        CUSongDataX song(engine);
        ASSERT_TRUE(song.Load((folder / "song.enka").string(), true,
                              {data + "/music", std::string(tovi::kDefaultDigestSalt)}))
            << song.GetLoadError();
        // Twelve seconds: the intro and the first sung line.
        const CMIDIData* full = song.GetAccompanimentScore();
        const int division = full->GetHeader().GetDivision();
        // Seconds to ticks by the record's one tempo: at 480 ticks a beat and tempo 100, twelve
        // seconds are 12 * 480 * 100 / 60 = 9600 ticks.
        const int64_t endTick = int64_t{12} * division * song.GetRecord().tempo / 60;
        CMIDIData shortScore(0, division);
        auto* track = new CMIDITrack;
        const CMIDITrack* source = full->GetTrack(0);
        // Events are cloned, so the song's own score stays untouched. Those after the end tick are
        // left out, note-offs included.
        for (int i = 0; i < source->GetEventCount(); ++i)
            if (source->GetEvent(i)->GetTime() <= endTick)
                track->AddEvent(source->GetEvent(i)->Clone());
        shortScore.AddTrack(track);
        // 448,000 bytes are 14 s of sixteen-bit mono at 16 kHz, so the voice runs on past the last
        // accompaniment event.
        ShortSource voice(*song.GetVocalGenerator(), 14 * 32000);

        PerformanceRequest request;
        request.accompaniment = &shortScore;
        song.GetInstrumentFiles(data + "/dls", request.instrumentFiles);
        request.voice = &voice;
        // One thread: the voice is pulled on the mix's own thread.
        struct Case {
            bool accompaniment;
            bool voice;
            int avOffsetMs;
            int threads;
        };
        // Covers a voice on time, one delayed by 120 ms, one that loses its first 75 ms, and each
        // part alone. All cases share the same voice source, so each render depends on it being
        // rewound.
        for (const Case& c :
             {Case{true, true, 0, 2}, Case{true, true, 120, 2}, Case{true, true, -75, 1},
              Case{false, true, 0, 1}, Case{true, false, 0, 2}}) {
            SCOPED_TRACE(::testing::Message() << c.accompaniment << c.voice << " " << c.avOffsetMs
                                              << " threads " << c.threads);
            PerformanceRequest r = request;
            r.accompaniment = c.accompaniment ? &shortScore : nullptr;
            r.voice = c.voice ? &voice : nullptr;
            r.avOffsetMs = c.avOffsetMs;
            r.threads = c.threads;
            auto streamed = RenderPerformance(r);
            ASSERT_TRUE(streamed) << streamed.error().Text();
            const std::vector<int16_t> whole = WholeSongRender(r);
            ASSERT_EQ(streamed->interleaved.size(), whole.size());
            // Compared as a plain truth value, so that a mismatch does not print the samples of
            // both renders.
            EXPECT_TRUE(streamed->interleaved == whole);
        }
    }
    VoiceEngineClose(engine);
    fs::remove_all(folder);
}

// The accompaniment of the default song's first 75 s, block by block.
class StretchedAccompaniment : public ::testing::Test {
  protected:
    // Turns the song into framed messages and feed options. The song itself is local and gone when
    // this returns; only the engine, the folder, the messages and the options remain for the
    // tests.
    void SetUp() override {
        const std::string data = TOVI_DATA_DIR;
        engine_ = OpenVoiceEngineAt(data + "/dic/pelund006b.vsd");
        if (!engine_) GTEST_SKIP() << "the data kit has no voice dictionary";
        folder_ = fs::temp_directory_path() / ("tovi-stretch-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        fs::copy_file(data + "/sample/tovilane.enka", folder_ / "song.enka");
        CUSongDataX song(engine_);
        ASSERT_TRUE(song.Load((folder_ / "song.enka").string(), true,
                              {data + "/music", std::string(tovi::kDefaultDigestSalt)}))
            << song.GetLoadError();
        const auto schedule = ScheduleAccompaniment(*song.GetAccompanimentScore());
        ASSERT_TRUE(schedule);
        for (const ScheduledMessage& m : *schedule) {
            const uint64_t frame = synth::OfflineRenderer::DueFrame(static_cast<uint64_t>(m.dueUs),
                                                                    kPerformanceRateHz);
            if (frame < 75u * kPerformanceRateHz)
                messages_.push_back({frame, m.status, m.data1, m.data2});
        }
        options_.rateHz = kPerformanceRateHz;
        options_.gain =
            ArrangedAccompanimentGain(synth::kAccompanimentGain, song.GetAccompanimentScore());
        song.GetInstrumentFiles(data + "/dls", options_.instrumentFiles);
        // 75 s have room for six spans of 12 s, twice the three stretches that the joining test
        // asks for.
        options_.minStretchSeconds = 12;
    }
    // Also runs after a skipped or failed SetUp, so the engine may still be null and the folder
    // path empty; remove_all must then not be called.
    void TearDown() override {
        if (engine_) VoiceEngineClose(engine_);
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    // Plays the same messages through a new feed on each call, changing only the number of helpers
    // in a copy of the options, so that two results can be compared. If the feed cannot be
    // created, the test is marked failed and the result is empty.
    std::vector<float> Render(int helpers, size_t* stretches = nullptr) {
        AccompanimentFeedOptions options = options_;
        options.helpers = helpers;
        auto feed = AccompanimentFeed::Create(messages_, options);
        EXPECT_TRUE(feed) << feed.error().Text();
        if (!feed) return {};
        if (stretches) *stretches = (*feed)->stretchCount();
        std::vector<float> out;
        std::vector<float> block(2 * kAccompanimentBlockFrames);
        while (!(*feed)->done()) {
            // A block may come back with fewer frames than it has room for; only those returned
            // are joined on.
            const size_t n = (*feed)->Render(block.data());
            out.insert(out.end(), block.begin(), block.begin() + 2 * n);
        }
        EXPECT_FALSE((*feed)->failed());
        return out;
    }

    VoiceEngine* engine_ = nullptr;
    fs::path folder_;
    std::vector<synth::FramedMessage> messages_;
    AccompanimentFeedOptions options_;
};

// FluidSynth ramps a voice's output level in its first 64 frames from where
// the same voice slot last left it, so a synthesiser that did not play the
// earlier notes can differ there (and in the reverb's echo of it, far below
// a bit); everything else must match.
TEST_F(StretchedAccompaniment, StretchesRenderedAheadJoinIntoTheWholeAccompaniment) {
    // No helpers: this is the reference that the joined stretches are measured against.
    const std::vector<float> whole = Render(0);
    size_t stretches = 0;
    const std::vector<float> joined = Render(3, &stretches);
    EXPECT_GE(stretches, 3u);
    ASSERT_EQ(joined.size(), whole.size());
    size_t same = 0;
    double signal = 0;
    double difference = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        // As the listener gets it: sixteen bits.
        same += std::lrint(whole[i] * 32768.0f) == std::lrint(joined[i] * 32768.0f);
        signal += double{whole[i]} * whole[i];
        difference += double{whole[i] - joined[i]} * (whole[i] - joined[i]);
    }
    EXPECT_GT(static_cast<double>(same) / whole.size(), 0.99);
    // A stretch cut in the wrong place, or a synthesiser not lined up,
    // differs by -20 to -40 dB.
    EXPECT_LT(10 * std::log10(difference / signal + 1e-30), -50.0);
}

// A helper whose scratch file fills up hands its stretch to the caller's
// thread, which plays it on from the same synthesiser: nothing is lost.
TEST_F(StretchedAccompaniment, AHelperThatCannotWriteHandsItsStretchOver) {
    // The reference uses two helpers as well, not none, so both renders start from the same
    // settings and can be compared exactly, without the tolerance needed above.
    const std::vector<float> spilled = Render(2);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a file outgrows the limit; ignored, the write
    // fails with an error instead, which the helper can then handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, since a process may raise that again up to the hard one. At
    // eight bytes a stereo float frame, 1 MiB holds 131,072 frames, far less than a 12 s stretch.
    small.rlim_cur = 1 << 20;  // about three seconds of spilled audio
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<float> handedOver = Render(2);
    // The limit holds for the whole process, so it is put back before anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_TRUE(handedOver == spilled);
}

}  // namespace
}  // namespace tovi
