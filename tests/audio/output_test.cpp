/*
 * Checks how an audio backend is chosen by name, and how the null and wav backends play, report
 * and close. A typical test opens a stream with a DoneLog callback, queues buffers, waits on the
 * log and then looks at the order, the time taken or the position. The log is declared before the
 * stream, because closing a stream can still report buffers to it. Waits have generous limits for
 * busy machines, while the checks that playing is not too fast are tight.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/backends.h"

namespace tovi::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Collects done reports in order, as an owner's message queue would.
class DoneLog {
  public:
    // The callback holds a pointer to this log, so the log must outlive every stream given it. The
    // lock is needed because reports can arrive on a stream's own thread while the test reads.
    DoneCallback Callback() {
        return [this](const QueuedBuffer& b) {
            std::lock_guard lock(mutex_);
            // The cookie serves as a plain number and is never dereferenced; a null one is logged
            // too, so tests that only count can pass nullptr.
            cookies_.push_back(reinterpret_cast<intptr_t>(b.cookie));
            cv_.notify_all();
        };
    }
    // True once at least `count` reports have arrived in total, including those from before the
    // call; false when the time runs out first.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return cookies_.size() >= count; });
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<intptr_t> cookies() {
        std::lock_guard lock(mutex_);
        return cookies_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<intptr_t> cookies_;
};

// Sets an environment variable for one scope, or unsets it when `value` is null, and puts the
// former state back at the end.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before the change, since setenv or unsetenv may invalidate the text getenv points
        // to.
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* name_;
    // Empty when the variable was unset, which differs from being set to an empty string.
    std::optional<std::string> old_;
};

// Waits, within `limit`, until the stream has played at least `frames`.
bool WaitForPosition(const OutputStream& stream, uint64_t frames, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (stream.PositionFrames() < frames && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Asked again after the loop, so a position reached right at the deadline still counts.
    return stream.PositionFrames() >= frames;
}

// EXPECT rather than ASSERT, which cannot be used in a function that returns a value; a failure is
// recorded and null returned.
std::unique_ptr<OutputBackend> Backend(const std::string& name) {
    auto backend = CreateBackend(name);
    EXPECT_TRUE(backend.ok()) << (backend.ok() ? "" : backend.error().message);
    return backend.ok() ? std::move(backend.value()) : nullptr;
}

TEST(AudioBackendChoice, EnvironmentOverridesSettingWhichOverridesDefault) {
    struct Case {
        const char* env;
        const char* setting;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "", "alsa"},        {nullptr, "null", "null"},
        {"", "wav:/tmp", "wav:/tmp"},  // an empty variable counts as unset
        {"null", "alsa", "null"},     {"wav:/x", "", "wav:/x"},
    };
    for (const Case& c : cases) {
        // Restored at the end of each round, so no case sees the variable of the one before.
        ScopedEnv env("TOVILANE_AUDIO", c.env);
        EXPECT_EQ(ResolveBackendName(c.setting), c.expected)
            << "env=" << (c.env ? c.env : "(unset)");
    }
}

// Each name must fail in CreateBackend itself, before any stream is opened. The speeds 0 and 17
// are refused, and so is 4 with text after it, while a later test uses "null:4".
TEST(AudioBackendChoice, BadNamesAreRefusedWithAReason) {
    for (const char* name : {"pulse", "", "wav", "wav:", "null:extra", "null:0", "null:17",
                             "null:4x", "wav:/no/such/folder/here"}) {
        auto backend = CreateBackend(name);
        ASSERT_FALSE(backend.ok()) << name;
        EXPECT_FALSE(backend.error().message.empty());
    }
}

// Creating the backend succeeds although the device does not exist. Two streams are then opened
// and played, and the single note shows that the fallback is not announced again for the second.
TEST(AudioBackendChoice, AlsaWithoutADeviceFallsBackToNullWithOneNote) {
    std::vector<std::string> notes;
    auto backend = CreateBackend("alsa:tovilane_no_such_pcm",
                                 [&](const std::string& n) { notes.push_back(n); });
    ASSERT_TRUE(backend.ok());
    DoneLog log;
    int16_t samples[160] = {};
    for (int i = 0; i < 2; ++i) {
        auto stream = backend.value()->Open(Format{16000, 1}, StreamRole::kVoice, log.Callback());
        ASSERT_TRUE(stream.ok());
        ASSERT_TRUE(stream.value()->Queue(QueuedBuffer{samples, 160, nullptr}));
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("tovilane_no_such_pcm"), std::string::npos) << notes[0];
}

// The null backend plays in real time: three buffers of 100, 100 and 50 ms
// come back in order after about 250 ms, and the position ends at the total.
TEST(NullBackend, BuffersComeBackInOrderPacedInRealTime) {
    auto backend = Backend("null");
    DoneLog log;
    auto stream = backend->Open(Format{16000, 1}, StreamRole::kVoice, log.Callback());
    ASSERT_TRUE(stream.ok());
    std::vector<int16_t> pcm(1600);
    const auto start = Clock::now();
    // The cookies 1, 2 and 3 mark the order in which the buffers are queued.
    ASSERT_TRUE(stream.value()->Queue({pcm.data(), 1600, reinterpret_cast<void*>(1)}));
    ASSERT_TRUE(stream.value()->Queue({pcm.data(), 1600, reinterpret_cast<void*>(2)}));
    ASSERT_TRUE(stream.value()->Queue({pcm.data(), 800, reinterpret_cast<void*>(3)}));

    // The clock never runs ahead of real time. It starts when the stream's
    // own thread takes the first buffer, which a busy machine may delay.
    ASSERT_TRUE(WaitForPosition(*stream.value(), 1, 10s));
    std::this_thread::sleep_for(100ms);
    // The position is read before the time, so a delay between the two can only raise the limit.
    // At 16 frames per ms, 100000 microseconds allow 100000 * 16 / 1000 = 1600 frames.
    const uint64_t midway = stream.value()->PositionFrames();
    const auto midwayElapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    EXPECT_LE(midway, static_cast<uint64_t>(midwayElapsed.count()) * 16 / 1000);

    ASSERT_TRUE(log.WaitFor(3, 10s));
    const auto elapsed = Clock::now() - start;
    // 4000 frames at 16 per ms last 250 ms; 5 ms are left for rounding.
    EXPECT_GE(elapsed, 245ms);
    EXPECT_EQ(log.cookies(), (std::vector<intptr_t>{1, 2, 3}));
    EXPECT_EQ(stream.value()->PositionFrames(), 4000u);
}

// "null:4" keeps the same clock four times as fast: once the first buffer
// plays, 100 ms later at least 400 ms of audio have played.
TEST(NullBackend, AtSpeedFourTheClockRunsFourTimesAsFast) {
    auto backend = Backend("null:4");
    EXPECT_EQ(backend->name(), "null:4");
    DoneLog log;
    auto stream = backend->Open(Format{16000, 1}, StreamRole::kVoice, log.Callback());
    ASSERT_TRUE(stream.ok());
    std::vector<int16_t> pcm(16000);
    const auto start = Clock::now();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(stream.value()->Queue({pcm.data(), 16000, nullptr}));
    ASSERT_TRUE(WaitForPosition(*stream.value(), 1, 10s));
    std::this_thread::sleep_for(100ms);
    // 100 ms * 16 frames * 4 = 6400. The sleep lasts at least 100 ms and starts after the clock
    // does, so a slow machine only adds frames.
    EXPECT_GE(stream.value()->PositionFrames(), 6400u);
    ASSERT_TRUE(log.WaitFor(2, 5s));
    // 32000 frames at 64 per ms take 500 ms, again with 5 ms to spare.
    EXPECT_GE(Clock::now() - start, 495ms) << "two seconds of audio, never faster than 4x";
    EXPECT_EQ(stream.value()->PositionFrames(), 32000u);
}

TEST(NullBackend, PositionHoldsWhileTheQueueIsEmptyAndResumesWithNewBuffers) {
    auto backend = Backend("null");
    DoneLog log;
    auto stream = backend->Open(Format{8000, 1}, StreamRole::kVoice, log.Callback());
    std::vector<int16_t> pcm(400);
    ASSERT_TRUE(stream.value()->Queue({pcm.data(), 400, nullptr}));  // 50 ms
    ASSERT_TRUE(log.WaitFor(1, 10s));
    // If the clock ran on without buffers, these 80 ms would add 640 frames to the 400.
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(stream.value()->PositionFrames(), 400u);  // an underrun does not advance the clock
    ASSERT_TRUE(stream.value()->Queue({pcm.data(), 400, nullptr}));
    ASSERT_TRUE(log.WaitFor(2, 10s));
    EXPECT_EQ(stream.value()->PositionFrames(), 800u);
}

// Reset returns every queued buffer at once and keeps the position where
// playing stopped; a buffer queued afterwards plays on from there.
TEST(NullBackend, ResetReturnsEverythingAtOnce) {
    auto backend = Backend("null");
    DoneLog log;
    auto stream = backend->Open(Format{16000, 1}, StreamRole::kVoice, log.Callback());
    std::vector<int16_t> pcm(16000);
    const auto start = Clock::now();
    for (intptr_t i = 1; i <= 4; ++i)
        ASSERT_TRUE(stream.value()->Queue({pcm.data(), 16000, reinterpret_cast<void*>(i)}));
    // Past frame 1000, about 63 ms in, so Reset normally interrupts the first one-second buffer
    // and has a partly played one to return.
    ASSERT_TRUE(WaitForPosition(*stream.value(), 1001, 10s));
    const auto before = Clock::now();
    stream.value()->Reset();
    EXPECT_LT(Clock::now() - before, 2s) << "at once, not after the 4 s queued";
    // Read without waiting: a report made after Reset returned could be missed here. The
    // interrupted buffer is reported like those that never started.
    EXPECT_EQ(log.cookies(),
              (std::vector<intptr_t>{1, 2, 3, 4}));  // all reported before Reset returned
    const uint64_t stopped = stream.value()->PositionFrames();
    // Taken after the position, so the limit below cannot be too low.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    EXPECT_GT(stopped, 1000u);
    EXPECT_LE(stopped, static_cast<uint64_t>(elapsed.count()) * 16 / 1000)
        << "where playing stopped, not the end of what was returned";
    // A clock still running would add some 800 frames in this time.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(stream.value()->PositionFrames(), stopped);
}

// Two seconds of stereo are queued and the stream is closed at the end of the block. The count is
// checked with no wait, so closing has to finish its reports before it returns.
TEST(NullBackend, ClosingWithBuffersQueuedReportsThemAll) {
    auto backend = Backend("null");
    DoneLog log;
    std::vector<int16_t> pcm(32000);
    {
        auto stream = backend->Open(Format{16000, 2}, StreamRole::kSynth, log.Callback());
        ASSERT_TRUE(stream.value()->Queue({pcm.data(), 16000, nullptr}));
        ASSERT_TRUE(stream.value()->Queue({pcm.data(), 16000, nullptr}));
    }
    EXPECT_EQ(log.cookies().size(), 2u);
}

struct WavContents {
    int rate = 0, channels = 0;
    std::vector<int16_t> samples;
};

// Gives nullopt for a file that cannot be opened, which keeps it apart from one that holds no
// samples.
std::optional<WavContents> ReadWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return std::nullopt;
    WavContents c{info.samplerate, info.channels,
                  std::vector<int16_t>(static_cast<size_t>(info.frames * info.channels))};
    // This call counts frames, not samples, so the vector needs frames times channels entries.
    sf_readf_short(f, c.samples.data(), info.frames);
    sf_close(f);
    return c;
}

// Each stream goes to its own file, named by its role, holding exactly the
// samples played; the file appears under its name only once closed.
TEST(WavBackend, EachStreamIsWrittenToItsOwnCompleteFile) {
    // The folder has a fixed name, so files of an earlier run are removed first; the listings
    // below expect only this test's files.
    const auto dir = std::filesystem::path(TOVI_BUILD_DIR) / "test-home" / "wav-backend";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto backend = Backend("wav:" + dir.string());

    std::vector<int16_t> voice(800), synth(2 * 441);
    // Each voice sample differs from the rest, up to 799 * 7 = 5593, and so does each synth
    // sample, down to -881. A lost, repeated or swapped sample therefore shows in the comparison.
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<int16_t>(i * 7);
    for (size_t i = 0; i < synth.size(); ++i) synth[i] = static_cast<int16_t>(-static_cast<int>(i));
    DoneLog voiceLog, synthLog;
    auto v = backend->Open(Format{16000, 1}, StreamRole::kVoice, voiceLog.Callback());
    auto s = backend->Open(Format{44100, 2}, StreamRole::kSynth, synthLog.Callback());
    ASSERT_TRUE(v.ok() && s.ok());
    // The voice goes out as two halves of 400 frames, which must join without a gap in the file.
    ASSERT_TRUE(v.value()->Queue({voice.data(), 400, nullptr}));
    ASSERT_TRUE(v.value()->Queue({voice.data() + 400, 400, nullptr}));
    ASSERT_TRUE(s.value()->Queue({synth.data(), 441, nullptr}));
    // All samples have been played at this point but both streams are still open, so the files
    // must still carry their temporary names.
    ASSERT_TRUE(voiceLog.WaitFor(2, 10s));
    ASSERT_TRUE(synthLog.WaitFor(1, 10s));

    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    for (const std::string& n : names)
        EXPECT_NE(n.find(".tmp-"), std::string::npos) << "complete before close: " << n;
    // This is the smart pointer's reset, which destroys the stream and so closes its file, not the
    // stream's own Reset, which would leave it open.
    v.value().reset();
    s.value().reset();

    std::optional<std::filesystem::path> voicePath, synthPath;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
        if (n.starts_with("voice-")) voicePath = e.path();
        if (n.starts_with("synth-")) synthPath = e.path();
    }
    ASSERT_TRUE(voicePath && synthPath);
    auto vc = ReadWav(*voicePath);
    auto sc = ReadWav(*synthPath);
    ASSERT_TRUE(vc && sc);
    EXPECT_EQ(vc->rate, 16000);
    EXPECT_EQ(vc->channels, 1);
    // Compares length and content at once, so samples padded on or cut off at the end fail too.
    EXPECT_EQ(vc->samples, voice);
    EXPECT_EQ(sc->rate, 44100);
    EXPECT_EQ(sc->channels, 2);
    EXPECT_EQ(sc->samples, synth);
}

}  // namespace
}  // namespace tovi::audio
