/*
 * Exercises the voice output thread through Play, StopPlaying, its position and its listener. With
 * the manual backend a buffer ends when the test completes it, so refills and stops happen at
 * chosen moments; the last tests use backends that play by themselves. The sources count their
 * reads, which shows whether a returned buffer was refilled. A buffer holds 16000 bytes, which is
 * 8000 frames or 500 ms, and a long source fills 16 of them before Play returns. Start has to come
 * before Play.
 */
#include "playback/wave_out_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/string_table.h"
#include "platform/audio/backends.h"
#include "playback/playback_strings.h"
#include "tests/playback/playback_fakes.h"

namespace tovi {
namespace {

using testing::ManualBackend;
using testing::PatternSource;
namespace fs = std::filesystem;

// Counts the notifications with flag 0, which the tests take as the end of playback. The counter
// is atomic so that a test can poll it while another thread notifies.
class CountingListener : public CWaveOutListener {
  public:
    void OnNotify(int flag, uintptr_t, intptr_t) override {
        if (flag == 0) ++stops;
    }
    std::atomic<int> stops{0};
};

// Polls until the predicate holds, with a last try after the deadline.
template <class Pred>
bool Eventually(Pred pred, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// Holds the next stop request back until the test lets it through, so it
// can be handled after a Play the test makes in the meantime.
class GatedWaveOutThread : public CWaveOutThread {
  public:
    explicit GatedWaveOutThread(audio::OutputBackend& backend) : CWaveOutThread(backend) {
        gate_.Create(true, false);
        stopHandled_.Create(true, false);
    }
    // The gate opens first, because a worker still held in OnMessage could not finish and Stop
    // would wait for it. Stopping here also keeps the events and the override alive until the
    // worker is done.
    ~GatedWaveOutThread() override {
        gate_.SetSignal(true);
        Stop(20000, true);
    }
    void HoldNextStop() { hold_ = true; }
    void Release() { gate_.SetSignal(true); }
    bool WaitHeldStopHandled(uint32_t timeoutMs) { return stopHandled_.WaitSignal(timeoutMs); }

  protected:
    // The exchange claims the hold in one step, so a single stop message is held and later ones
    // pass straight through. The second event is signalled after the base class has returned, so a
    // successful WaitHeldStopHandled means the stop has had its full effect.
    int OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        const bool held = message == kWaveOutStopMessage && hold_.exchange(false);
        if (held) gate_.WaitSignal(kInfinite);
        const int result = CWaveOutThread::OnMessage(message, wParam, lParam);
        if (held) stopHandled_.SetSignal(true);
        return result;
    }

  private:
    std::atomic<bool> hold_{false};
    Event gate_;
    Event stopHandled_;
};

class WaveOutThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetStringLoader(&PlaybackStringLoader);
        thread.SetListener(&listener);
        ASSERT_TRUE(thread.Start());
    }
    void TearDown() override { SetStringLoader(nullptr); }

    // The order matters: members are destroyed in reverse, so the thread goes first, while its
    // backend and listener still exist.
    ManualBackend backend;
    CountingListener listener;
    CWaveOutThread thread{backend};
};

TEST_F(WaveOutThreadTest,
       FortyThousandBytesPlayAsThreeBuffersThenTheDeviceClosesAndTheListenerIsTold) {
    // 40000 bytes split into 16000, 16000 and 8000, which at two bytes a frame gives the frame
    // counts expected below.
    auto source = testing::MakeSource(40000);
    ASSERT_TRUE(thread.Play(source.get()));
    EXPECT_EQ(backend.QueuedFrames(), (std::vector<size_t>{8000, 8000, 4000}))
        << "the last buffer plays 8000 bytes";
    EXPECT_TRUE(backend.Complete());
    EXPECT_TRUE(backend.Complete());
    EXPECT_FALSE(thread.WaitIdle(50)) << "a buffer is still playing";
    // Two completed buffers of 8000 frames are 16000 frames, one second at 16 kHz.
    EXPECT_EQ(thread.GetPosition(), 1000u);
    EXPECT_TRUE(backend.Complete());
    ASSERT_TRUE(thread.WaitIdle(3000));
    // Polled rather than read once, because the thread may report idle before the listener has
    // been told.
    EXPECT_TRUE(Eventually([&] { return listener.stops == 1; }));
    EXPECT_FALSE(backend.IsOpen());
    EXPECT_EQ(thread.GetPosition(), 0u);
    EXPECT_EQ(backend.QueuedFrames().size(), 3u)
        << "a finished source is not read into a fourth buffer";
}

TEST_F(WaveOutThreadTest, BuffersAreRefilledUntilTheSourceRunsOut) {
    // 20 buffers' worth: 16 at the start, 4 more as the first ones come back.
    auto source = testing::MakeSource(20 * 16000 + 100);
    ASSERT_TRUE(thread.Play(source.get()));
    EXPECT_EQ(backend.Queued(), 16u);
    int completed = 0;
    // The cap ends the loop if buffers keep coming well past the 21 expected.
    while (completed < 100 && !thread.WaitIdle(0)) {
        // False means that no buffer is queued at this moment, perhaps because a refill is still
        // on its way, so the loop waits and tries again.
        if (backend.Complete())
            ++completed;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // 320100 bytes make 20 full buffers and one of 100 bytes, which is the 50 frames checked
    // below.
    EXPECT_EQ(completed, 21);
    const std::vector<size_t> frames = backend.QueuedFrames();
    ASSERT_EQ(frames.size(), 21u);
    EXPECT_EQ(frames.back(), 50u);
    EXPECT_TRUE(Eventually([&] { return listener.stops == 1; }));
}

TEST_F(WaveOutThreadTest, ASourceThatDeliversNothingQueuesNoBufferAndPlaysUntilStopped) {
    auto source = testing::MakeSource(0);
    ASSERT_TRUE(thread.Play(source.get()));
    EXPECT_EQ(backend.Queued(), 0u);
    // With nothing queued no buffer ever comes back, so nothing tells the thread that playback is
    // over.
    EXPECT_FALSE(thread.WaitIdle(100));
    EXPECT_TRUE(backend.IsOpen());
    EXPECT_TRUE(thread.StopPlaying(true));
    EXPECT_FALSE(backend.IsOpen());
    EXPECT_EQ(listener.stops, 1);
}

TEST_F(WaveOutThreadTest, AReadThatFailsWhilePlayingEndsPlaybackLikeTheEndOfTheSource) {
    auto source = testing::MakeSource(40 * 16000);
    // Filling the 16 buffers at the start takes reads 1 to 16.
    source->failAtRead = 17;  // the first refill
    ASSERT_TRUE(thread.Play(source.get()));
    // One completed buffer is enough to end it: the 15 still queued are not played out.
    EXPECT_TRUE(backend.Complete());
    ASSERT_TRUE(thread.WaitIdle(3000));
    EXPECT_FALSE(backend.IsOpen());
    EXPECT_TRUE(Eventually([&] { return listener.stops == 1; }));
}

TEST_F(WaveOutThreadTest, AStopMessageDuringAStopDoesNothing) {
    auto source = testing::MakeSource(40 * 16000);
    ASSERT_TRUE(thread.Play(source.get()));
    // The second stop message is still queued when the first stop takes back
    // the buffers, so the first stop meets it in progress.
    ASSERT_TRUE(thread.StopPlaying(false));
    ASSERT_TRUE(thread.StopPlaying(true));
    EXPECT_FALSE(backend.IsOpen());
    EXPECT_EQ(listener.stops, 1);
    EXPECT_FALSE(thread.IsStopping());
    // 16 reads are the first filling and nothing more, although the stop returned 16 buffers.
    EXPECT_EQ(source->reads, 16) << "the buffers a stop takes back are not refilled";

    // And the thread plays again afterwards, on a new stream.
    ASSERT_TRUE(thread.Play(source.get()));
    EXPECT_EQ(backend.shared->opened, 2);
    EXPECT_EQ(thread.GetPosition(), 0u);
}

// The song ended by itself, so the owner's stop returns at once while its
// request is still queued; the next Play must not be ended by it.
TEST(WaveOutThreadStaleStop, AStopRequestHandledAfterTheNextPlayLeavesThatPlaybackRunning) {
    SetStringLoader(&PlaybackStringLoader);
    ManualBackend backend;
    CountingListener listener;
    GatedWaveOutThread thread(backend);
    thread.SetListener(&listener);
    ASSERT_TRUE(thread.Start());
    auto source = testing::MakeSource(40 * 16000);

    thread.HoldNextStop();
    ASSERT_TRUE(thread.StopPlaying(true)) << "idle already: returns without waiting";
    ASSERT_TRUE(thread.Play(source.get()));
    thread.Release();
    // Without this wait the checks below could pass simply because the old request had not been
    // handled yet.
    ASSERT_TRUE(thread.WaitHeldStopHandled(3000));
    EXPECT_TRUE(backend.IsOpen());
    EXPECT_FALSE(thread.WaitIdle(0));
    EXPECT_EQ(listener.stops, 0);

    // The hold was used up by the first request, so this stop goes through the gate unhindered.
    ASSERT_TRUE(thread.StopPlaying(true));
    EXPECT_EQ(listener.stops, 1);
    thread.SetListener(nullptr);
    SetStringLoader(nullptr);
}

TEST_F(WaveOutThreadTest, PositionIsTheAudioPlayedWithoutOverflow) {
    auto source = testing::MakeSource(16000);
    EXPECT_EQ(thread.GetPosition(), 0u) << "no device open";
    EXPECT_FALSE(thread.GetOpenPosition());
    ASSERT_TRUE(thread.Play(source.get()));
    struct Case {
        uint64_t frames;
        uint32_t ms;
    };
    // Part milliseconds are dropped: 15 frames read 0 and 16 read 1. Five minutes are 4800000
    // frames, and multiplying that by 1000 already exceeds 32 bits, so the conversion needs a
    // wider type. The last case is a whole day.
    for (const Case& c : {Case{0, 0}, Case{15, 0}, Case{16, 1}, Case{8000, 500},
                          Case{16000u * 300, 300000}, Case{16000ull * 3600 * 24, 86400000}}) {
        backend.SetPosition(c.frames);
        EXPECT_EQ(thread.GetPosition(), c.ms) << c.frames << " frames";
    }
    ASSERT_TRUE(thread.GetOpenPosition());
}

TEST_F(WaveOutThreadTest, APlayThatCannotStartSaysWhyAndLeavesTheThreadIdle) {
    auto noRewind = testing::MakeSource(16000);
    noRewind->rewindSucceeds = false;
    auto eightBit = testing::MakeSource(16000);
    // The manual backend opens with whatever format it is given, so the refusal has to come from
    // the thread.
    eightBit->format.bitsPerSample = 8;
    auto failingFirstRead = testing::MakeSource(16000);
    failingFirstRead->failAtRead = 1;
    struct Case {
        PatternSource* source;
        const char* error;
    };
    // A failed rewind and a failed first read share one message, while the 8-bit format is
    // reported as a device that cannot be opened. The same thread serves the cases in turn, so
    // each failure must leave it fit for the next Play.
    for (const Case& c : {Case{noRewind.get(), "音声データの初期化に失敗しました。"},
                          Case{eightBit.get(), "ウエーブデバイスをオープンできません。"},
                          Case{failingFirstRead.get(), "音声データの初期化に失敗しました。"}}) {
        EXPECT_FALSE(thread.Play(c.source));
        EXPECT_EQ(thread.GetErrorMessage(), c.error);
        EXPECT_TRUE(thread.WaitIdle(0));
        EXPECT_FALSE(backend.IsOpen());
    }
    EXPECT_FALSE(thread.Play(nullptr));

    CWaveOutThread notStarted(backend);
    auto source = testing::MakeSource(16000);
    EXPECT_FALSE(notStarted.Play(source.get()));
    EXPECT_EQ(notStarted.GetErrorMessage(), "波形出力用のスレッドが作成できませんでした。");
}

// On a real backend: stopping in the middle, and every byte delivered in order.
class WaveOutThreadOnBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test name and process id keep tests that run side by side out of each other's
        // folder.
        folder = fs::path(TOVI_BUILD_DIR) / "test-scratch" /
                 ("wave_out_" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

// The sample bytes of the one WAV file in `folder`.
std::string WavData(const fs::path& folder) {
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Skips the four letters of the chunk name and the four bytes of its size. What follows is
    // taken up to the end of the file, so this relies on the samples being the last chunk.
    const size_t data = bytes.find("data");
    return data == std::string::npos ? std::string() : bytes.substr(data + 8);
}

TEST_F(WaveOutThreadOnBackend, TheStreamPlaysExactlyTheBytesTheSourceDelivered) {
    auto backend = audio::CreateBackend("wav:" + folder.string());
    ASSERT_TRUE(backend) << backend.error().Text();
    auto source = testing::MakeSource(40000);
    {
        // The inner block ends the thread before the folder is read.
        CWaveOutThread thread(**backend);
        CountingListener listener;
        thread.SetListener(&listener);
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(thread.Play(source.get()));
        ASSERT_TRUE(thread.WaitIdle(10000));
        EXPECT_EQ(listener.stops, 1);
        thread.SetListener(nullptr);
    }
    const std::string data = WavData(folder);
    ASSERT_EQ(data.size(), 40000u);
    for (uint32_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(data[i]), PatternSource::ByteAt(i)) << "byte " << i;
}

// Counts the reads made while the thread it watches is stopping.
class StopWatchingSource : public PatternSource {
  public:
    using PatternSource::PatternSource;
    bool Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) override {
        // The check comes before the read, so a refill asked for during a stop is counted even if
        // it would deliver nothing.
        if (watched && watched->IsStopping()) ++readsWhileStopping;
        return PatternSource::Read(destination, byteCount, written);
    }
    CWaveOutThread* watched = nullptr;
    int readsWhileStopping = 0;
};

TEST_F(WaveOutThreadOnBackend, StopDuringPlaybackReturnsOnceTheDeviceIsClosed) {
    auto backend = audio::CreateBackend("null");
    ASSERT_TRUE(backend);
    // Declared before the thread, so the test's reference lasts until the thread is gone.
    testing::Held<StopWatchingSource> source(new StopWatchingSource(60 * 32000));  // a minute
    CWaveOutThread thread(**backend);
    source->watched = &thread;
    CountingListener listener;
    thread.SetListener(&listener);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.Play(source.get()));
    uint32_t last = 0;
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const uint32_t now = thread.GetPosition();
        // Equal readings are allowed, since the position may not move between two samples.
        EXPECT_GE(now, last) << "the position never goes back";
        last = now;
    }
    EXPECT_TRUE(Eventually([&] { return thread.GetPosition() > 0; }));
    EXPECT_TRUE(thread.StopPlaying(true));
    EXPECT_EQ(thread.GetPosition(), 0u);
    EXPECT_FALSE(thread.GetOpenPosition());
    // Read once without polling: a stop that waits returns after the listener has been told.
    EXPECT_EQ(listener.stops, 1);
    EXPECT_EQ(source->readsWhileStopping, 0) << "the buffers the stop takes back are not refilled";
    thread.SetListener(nullptr);
}

}  // namespace
}  // namespace tovi
