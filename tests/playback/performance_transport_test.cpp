// The transport of a live performance on a backend whose position the test
// sets: where each start puts the voice stream, what a pause holds, where
// a seek goes, and how the owner tells the end of the song from the end of
// a stream it replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "foundation/string_table.h"
#include "midi/event.h"
#include "midi/meta_events.h"
#include "playback/performance_transport.h"
#include "playback/play_midi_time.h"
#include "playback/playback_strings.h"
#include "playback/wave_out_thread.h"
#include "playback_fakes.h"

namespace tovi {
namespace {

using testing::Held;
using testing::ManualBackend;

constexpr uint32_t kSongMs = 10000;

// 16 kHz mono whose every sample is the millisecond it belongs to: a
// stream's first samples say where in the song it starts.
class MsSource : public AudioDataSource {
  public:
    explicit MsSource(uint32_t lengthMs) : samples_(size_t{lengthMs} * 16) { AddRef(); }
    const PcmFormat& GetFormat() const override { return format_; }
    bool Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) override {
        const auto n = static_cast<uint32_t>(std::min<size_t>(byteCount / 2, samples_ - at_));
        auto* out = reinterpret_cast<int16_t*>(destination);
        for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>((at_ + i) / 16);
        at_ += n;
        *written = 2 * n;
        return true;
    }
    bool IsFinished() const override { return at_ >= samples_; }
    bool Rewind() override {
        at_ = 0;
        return true;
    }

  private:
    PcmFormat format_;
    size_t samples_;
    size_t at_ = 0;
};

class ClosedStreams : public CWaveOutListener {
  public:
    void OnNotify(int flag, uintptr_t stream, intptr_t) override {
        std::lock_guard lock(mutex_);
        if (flag == 0) closed_.push_back(stream);
    }
    std::vector<uintptr_t> Closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

  private:
    std::mutex mutex_;
    std::vector<uintptr_t> closed_;
};

class PerformanceTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wave_.SetListener(&listener_);
        ASSERT_TRUE(wave_.Start());
        score_.AddTrack(new CMIDITrack);
        score_.GetTrack(0)->AddEvent(new CNoteOn(0, 0, 60, 90));
        transport_.SetSong(source_.get(), &score_, kSongMs);
    }
    void TearDown() override {
        transport_.Stop();
        wave_.SetListener(nullptr);
        wave_.Stop(20000, true);
    }

    // Whether the open stream starts where song time `ms` is.
    bool StreamStartsAt(uint32_t ms) {
        std::lock_guard lock(backend_.shared->mutex);
        if (backend_.shared->queue.empty()) return false;
        const int16_t* samples = backend_.shared->queue.front().samples;
        for (uint32_t i = 0; i < 64; ++i)
            if (samples[i] != static_cast<int16_t>(ms + i / 16)) return false;
        return true;
    }
    void Heard(uint32_t ms) { backend_.SetPosition(uint64_t{ms} * 16); }

    ManualBackend backend_;
    CWaveOutThread wave_{backend_};
    ClosedStreams listener_;
    CToviMidiTime clock_{wave_};
    CPerformanceTransport transport_{wave_, clock_};
    Held<MsSource> source_{new MsSource(kSongMs)};
    CMIDIData score_{0, 480};
};

TEST_F(PerformanceTransportTest, EachStartPutsTheVoiceAtItsPositionAndAPauseHoldsIt) {
    ASSERT_TRUE(transport_.Start(1000));
    EXPECT_TRUE(transport_.IsPlaying());
    EXPECT_TRUE(StreamStartsAt(1000));
    EXPECT_EQ(transport_.StreamStartMs(), 1000u);
    EXPECT_EQ(transport_.PositionMs(), 1000u) << "nothing heard yet";
    ASSERT_NE(transport_.PassScore()->GetTrack(0), nullptr) << "the accompaniment chased there";
    Heard(500);
    EXPECT_EQ(transport_.PositionMs(), 1500u);

    transport_.Pause();
    EXPECT_TRUE(transport_.IsPaused());
    EXPECT_FALSE(backend_.IsOpen()) << "the stream is closed, the device let go";
    EXPECT_EQ(transport_.PositionMs(), 1500u);
    transport_.Pause();  // paused already: nothing
    EXPECT_EQ(transport_.PositionMs(), 1500u);

    ASSERT_TRUE(transport_.Resume());
    EXPECT_TRUE(transport_.IsPlaying());
    EXPECT_TRUE(StreamStartsAt(1500)) << "the voice goes on where the pause was heard";
    EXPECT_EQ(backend_.shared->opened, 2);
    EXPECT_FALSE(transport_.Resume()) << "only a pause resumes";
}

TEST_F(PerformanceTransportTest, ASeekMovesPlayingOrPausedAndIsNoWayToStart) {
    EXPECT_FALSE(transport_.Seek(4000));
    EXPECT_EQ(transport_.GetState(), CPerformanceTransport::State::kStopped);
    EXPECT_EQ(backend_.shared->opened, 0);

    ASSERT_TRUE(transport_.Start(0));
    ASSERT_TRUE(transport_.Seek(4000));
    EXPECT_TRUE(StreamStartsAt(4000));
    EXPECT_EQ(transport_.PositionMs(), 4000u);
    // Past the end: the song's last millisecond.
    ASSERT_TRUE(transport_.Seek(kSongMs + 5000));
    EXPECT_EQ(transport_.StreamStartMs(), kSongMs - 1);

    ASSERT_TRUE(transport_.Start(2000));
    transport_.Pause();
    ASSERT_TRUE(transport_.Seek(7000));
    EXPECT_TRUE(transport_.IsPaused()) << "a paused seek stays paused";
    EXPECT_EQ(transport_.PositionMs(), 7000u);
    ASSERT_TRUE(transport_.Resume());
    EXPECT_TRUE(StreamStartsAt(7000));

    transport_.Stop();
    EXPECT_EQ(transport_.PositionMs(), 0u);
    EXPECT_FALSE(backend_.IsOpen());
}

TEST_F(PerformanceTransportTest, TheListenerIsToldWhichStreamClosedAndTheGuideVoiceMutesThemAll) {
    ASSERT_TRUE(transport_.Start(0));
    const uintptr_t first = wave_.StreamSerial();
    ASSERT_TRUE(transport_.Seek(3000));
    const uintptr_t second = wave_.StreamSerial();
    EXPECT_NE(second, first);
    // The seek closed the first stream: its end is not the song's.
    EXPECT_EQ(listener_.Closed(), (std::vector<uintptr_t>{first}));

    EXPECT_TRUE(transport_.IsGuideVoiceOn());
    transport_.SetGuideVoice(false);
    EXPECT_TRUE(wave_.IsMuted());
    ASSERT_TRUE(transport_.Seek(5000));
    EXPECT_TRUE(wave_.IsMuted()) << "and the streams after it";
    EXPECT_TRUE(StreamStartsAt(5000)) << "the source is read as ever; the stream is silenced";
    transport_.SetGuideVoice(true);
    EXPECT_FALSE(wave_.IsMuted());

    // The voice played out: the song is at its end until the owner stops.
    const uintptr_t last = wave_.StreamSerial();
    // Every buffer played; the thread refills and queues them as they come back.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!wave_.WaitIdle(1) && std::chrono::steady_clock::now() < until) backend_.Complete();
    ASSERT_TRUE(wave_.WaitIdle(0));
    EXPECT_EQ(listener_.Closed().back(), last);
    EXPECT_EQ(transport_.PositionMs(), kSongMs);
}

TEST_F(PerformanceTransportTest, WithoutAVoiceNothingStarts) {
    SetStringLoader(&PlaybackStringLoader);
    transport_.SetSong(nullptr, nullptr, 0);
    EXPECT_FALSE(transport_.Start(0));
    EXPECT_EQ(transport_.ErrorText(), LoadStringById(kStrVoiceDataInitFailed));
    EXPECT_FALSE(transport_.ErrorText().empty());
    EXPECT_EQ(transport_.GetState(), CPerformanceTransport::State::kStopped);
    EXPECT_EQ(backend_.shared->opened, 0);
}

}  // namespace
}  // namespace tovi
