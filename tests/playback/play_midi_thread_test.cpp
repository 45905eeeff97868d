/*
 * Drives a MIDI playback thread with clocks the tests move by hand, and checks which messages
 * leave, in what order and at what clock reading. A subclass logs each message before passing it
 * to the base class, and the tests compare copies of that log instead of listening to a port. A
 * test builds a score, gives it to Launch, gives a clock to Play, then polls the log or WaitIdle
 * until the thread has caught up. Score and clock belong to the test, so each must live for as
 * long as a pass still uses it.
 */
#include "playback/play_midi_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/string_table.h"
#include "midi/event.h"
#include "midi/meta_events.h"
#include "midi/midi_data.h"
#include "midi/track.h"
#include "platform/audio/backends.h"
#include "platform/synth/synth_port.h"
#include "playback/play_midi_time.h"
#include "playback/playback_strings.h"
#include "playback/wave_out_thread.h"
#include "tests/playback/playback_fakes.h"

namespace tovi {
namespace {

using Clock = std::chrono::steady_clock;

// Equality leaves out clockMs, so a whole log can be compared with literals whose time field is 0.
// Tests that care about the moment of sending check clockMs by itself.
struct Sent {
    uint8_t status, data1, data2;
    int64_t clockMs;  // what the clock read when it went out
    bool operator==(const Sent& o) const {
        return status == o.status && data1 == o.data1 && data2 == o.data2;
    }
};

// Records every message on its way to the port. Sends on the due time
// itself unless told to lead.
class RecordingMidiThread : public CPlayMidiThread {
  public:
    explicit RecordingMidiThread(audio::OutputBackend& backend, int64_t outputLeadMs = 0)
        : CPlayMidiThread(backend, outputLeadMs) {}
    // Stops the thread while this class is still whole. Once a base destructor runs, virtual calls
    // no longer reach this override and the mutex and log are gone, so the messages sent on
    // closing must come before that.
    ~RecordingMidiThread() override { Stop(20000, true); }

    // Returns a copy taken under the lock, because the playing thread may append while the test is
    // comparing.
    std::vector<Sent> SentMessages() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    size_t CollectionCount() { return Port() ? Port()->collectionCount() : 0; }

  protected:
    // Logs first and sends second, so clockMs is the reading just before the message is passed on.
    // The lock covers the append but not the send, so a test reading the log does not wait for the
    // port. GetTime is also called for the messages sent while closing, which is what lets the
    // counting clock show that an ended pass leaves it alone.
    void SendMessage(uint8_t status, uint8_t data1, uint8_t data2,
                     std::optional<int64_t> dueUs) override {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back({status, data1, data2, GetTime()});
        }
        CPlayMidiThread::SendMessage(status, data1, data2, dueUs);
    }

  private:
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

// Time stands still between writes, so nothing falls due unless the test moves it. The value is
// atomic because the test writes it while the playing thread reads it.
class FakeClock : public CPlayMidiTime {
  public:
    int64_t GetTime() override { return nowMs; }
    std::atomic<int64_t> nowMs{0};
};

// Counts its reads, so a test can tell whether the thread still uses it.
class CountingClock : public CPlayMidiTime {
  public:
    int64_t GetTime() override {
        ++reads;
        return nowMs;
    }
    std::atomic<int64_t> nowMs{0};
    std::atomic<int> reads{0};
};

// Builds a score of one track at 480 ticks a quarter, with the events in the order given. Without
// a tempo event a quarter lasts 500 ms, so tick 480 falls at 500 ms and tick 960 at 1000 ms.
std::unique_ptr<CMIDIData> ScoreOf(std::initializer_list<CEvent*> events) {
    auto score = std::make_unique<CMIDIData>(0, 480);
    auto* track = new CMIDITrack;
    for (CEvent* e : events) track->AddEvent(e);
    score->AddTrack(track);
    return score;
}

// The messages expected when a pass is stopped or the synthesiser closes: controller 120 with
// value 0 on channels 0 to 15, in rising order. The comparison depends on that order.
std::vector<Sent> AllSoundOffMessages() {
    std::vector<Sent> messages;
    for (uint8_t channel = 0; channel < 16; ++channel)
        messages.push_back({uint8_t(0xB0 | channel), 120, 0, 0});
    return messages;
}

// Polls because the messages leave on another thread. The predicate is tried once more after the
// deadline, so a condition that came true during the last sleep still counts.
template <class Pred>
bool Eventually(Pred pred, int timeoutMs = 3000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

class PlayMidiThreadTest : public ::testing::Test {
  protected:
    void SetUp() override { SetStringLoader(&PlaybackStringLoader); }
    void TearDown() override { SetStringLoader(nullptr); }

    // A fixture member, so it outlives the thread objects that the test bodies create on it.
    std::unique_ptr<audio::OutputBackend> backend = audio::MakeNullBackend();
};

// Eight events go in and four messages come out: the tempo, both bank selects and the end of the
// track are not sent.
TEST_F(PlayMidiThreadTest, EachMessageLeavesWhenTheClockReachesItsDueTimeAndBankSelectNever) {
    // 60000000 / 70 µs a quarter: tick 480 is due at 857 ms, not 857.142.
    auto score = ScoreOf({new CSetTempo(0, 857142), new CControlChange(0, 1, 0, 3),
                          new CControlChange(0, 1, 32, 1), new CProgramChange(0, 1, 5),
                          new CControlChange(0, 1, 7, 100), new CNoteOn(480, 1, 60, 90),
                          new CNoteOff(960, 1, 60, 0), new CEndOfTrack(960)});
    RecordingMidiThread thread(*backend);
    ASSERT_TRUE(thread.Launch(score.get(), {}, {})) << thread.GetErrorMessage();
    FakeClock clock;
    ASSERT_TRUE(thread.Play(&clock));

    const std::vector<Sent> atZero{{0xC1, 5, 0, 0}, {0xB1, 7, 100, 0}};
    ASSERT_TRUE(Eventually([&] { return thread.SentMessages().size() == 2; }));
    EXPECT_EQ(thread.SentMessages(), atZero) << "due 0 goes at clock 0; bank select is dropped";
    // One millisecond short of the due time. The sleep gives the thread room to send too early,
    // which the unchanged count then rules out.
    clock.nowMs = 856;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(thread.SentMessages().size(), 2u) << "not before its time";
    clock.nowMs = 857;
    ASSERT_TRUE(Eventually([&] { return thread.SentMessages().size() == 3; }));
    EXPECT_EQ(thread.SentMessages()[2], (Sent{0x91, 60, 90, 0}));
    EXPECT_EQ(thread.SentMessages()[2].clockMs, 857);
    EXPECT_FALSE(thread.WaitIdle(30)) << "the note off at 1714 ms is pending";

    // Well past the 1714 ms of the note off, so what is left of the pass runs out without another
    // step of the clock.
    clock.nowMs = 5000;
    ASSERT_TRUE(thread.WaitIdle(3000));
    const auto sent = thread.SentMessages();
    ASSERT_EQ(sent.size(), 4u) << "the end of the track ends the pass, without all sound off";
    EXPECT_EQ(sent[3], (Sent{0x81, 60, 0, 0}));
    for (const Sent& s : sent)
        EXPECT_FALSE((s.status & 0xF0) == 0xB0 && (s.data1 == 0 || s.data1 == 32));
}

TEST_F(PlayMidiThreadTest, MessagesLeaveAheadByTheSynthesiserOutputDelay) {
    // At tempo 120, tick 960 is due at 1000 ms; the sound takes kOutputLeadMs to come out.
    auto score = ScoreOf({new CNoteOn(960, 0, 60, 90)});
    RecordingMidiThread thread(*backend, CPlayMidiThread::kOutputLeadMs);
    ASSERT_TRUE(thread.Launch(score.get(), {}, {}));
    FakeClock clock;
    // The pass starts one millisecond before due time minus lead, so the note has to wait. Moving
    // the clock by that one millisecond must release it.
    clock.nowMs = 1000 - CPlayMidiThread::kOutputLeadMs - 1;
    ASSERT_TRUE(thread.Play(&clock));
    EXPECT_FALSE(thread.WaitIdle(60));
    clock.nowMs = 1000 - CPlayMidiThread::kOutputLeadMs;
    ASSERT_TRUE(thread.WaitIdle(3000));
    EXPECT_EQ(thread.SentMessages().size(), 1u);
    // The right side is the length of the output buffers in milliseconds at 44100 frames a second,
    // rounded down. Raising the buffer count or size without raising the lead breaks this
    // relation.
    EXPECT_GT(CPlayMidiThread::kOutputLeadMs,
              static_cast<int64_t>(CPlayMidiThread::kOutputBufferCount *
                                   CPlayMidiThread::kOutputBufferFrames * 1000 / 44100))
        << "the message reaches the output before the buffer it sounds in is rendered";
}

TEST_F(PlayMidiThreadTest, ATextEventBeforeTheLastNoteEndsThePerformanceThere) {
    auto score = ScoreOf({new CNoteOn(0, 0, 60, 90), CreateMetaEvent(480, 0x01),
                          new CNoteOff(960, 0, 60, 0), new CNoteOn(960, 0, 62, 90)});
    RecordingMidiThread thread(*backend);
    ASSERT_TRUE(thread.Launch(score.get(), {}, {}));
    FakeClock clock;
    // The clock is far past each event from the start, so lateness cannot explain a missing
    // message: the text event at tick 480 alone keeps the note off and the second note back.
    clock.nowMs = 100000;
    ASSERT_TRUE(thread.Play(&clock));
    ASSERT_TRUE(thread.WaitIdle(3000));
    EXPECT_EQ(thread.SentMessages(), (std::vector<Sent>{{0x90, 60, 90, 0}}));
}

TEST_F(PlayMidiThreadTest, StopDuringALongWaitReturnsAtOnceWithAllSoundOff) {
    auto score = ScoreOf(
        {new CNoteOn(0, 3, 60, 90), new CNoteOff(48000, 3, 60, 0)});  // the off is due at 50 s
    FakeClock clock;  // first: the second pass still reads it when the thread goes
    RecordingMidiThread thread(*backend);
    ASSERT_TRUE(thread.Launch(score.get(), {}, {}));
    ASSERT_TRUE(thread.Play(&clock));
    ASSERT_TRUE(Eventually([&] { return thread.SentMessages().size() == 1; }));
    // Gives the thread time to settle into the wait for the note off. The clock stays at 0, so
    // that wait would not end by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    EXPECT_TRUE(thread.StopPlaying());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5))
        << "the wait is cut short, not slept out";
    EXPECT_TRUE(thread.WaitIdle(0));
    EXPECT_TRUE(thread.IsStopRequested());
    auto sent = thread.SentMessages();
    // Drops the note on sent before the stop, leaving what the stop itself sent.
    sent.erase(sent.begin());
    EXPECT_EQ(sent, AllSoundOffMessages());

    // A new Play starts from the top of the score again.
    ASSERT_TRUE(thread.Play(&clock));
    EXPECT_FALSE(thread.IsStopRequested());
    // One note, sixteen all sound off messages and the repeated note make 18, so the repeated note
    // is at index 17.
    ASSERT_TRUE(Eventually([&] { return thread.SentMessages().size() == 18; }));
    EXPECT_EQ(thread.SentMessages()[17], (Sent{0x93, 60, 90, 0}));
}

// The performance as the viewer runs it: the accompaniment timed by the
// voice's own position. When the voice ends its device closes, the clock
// drops to 0 and the pending events wait; the owner's stop then ends both.
TEST_F(PlayMidiThreadTest, TheEndOfTheVoiceHoldsTheAccompanimentUntilItIsStopped) {
    testing::ManualBackend voiceBackend;
    CWaveOutThread wave(voiceBackend);
    ASSERT_TRUE(wave.Start());
    auto voice = testing::MakeSource(32000);  // one second: two buffers
    // Tempo 120: tick 480 is due at 500 ms, tick 7680 (the end of a 16-beat intro) at 8000 ms.
    auto score = ScoreOf(
        {new CNoteOn(0, 0, 60, 90), new CNoteOn(480, 0, 64, 90), new CNoteOn(7680, 0, 67, 90)});
    RecordingMidiThread midi(*backend);
    ASSERT_TRUE(midi.Launch(score.get(), {}, {}));
    CToviMidiTime clock(wave);

    // The voice starts first, so its device is open and the clock has a position to follow when
    // the accompaniment begins.
    ASSERT_TRUE(wave.Play(voice.get()));
    ASSERT_TRUE(midi.Play(&clock));
    ASSERT_TRUE(Eventually([&] { return midi.SentMessages().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(midi.SentMessages().size(), 1u) << "tick 480 waits for the voice to reach 500 ms";
    // Completing a buffer moves the position by its 8000 frames, which at 16 kHz is the 500 ms
    // that tick 480 waits for.
    ASSERT_TRUE(voiceBackend.Complete());  // 500 ms of voice played
    ASSERT_TRUE(Eventually([&] { return midi.SentMessages().size() == 2; }));
    EXPECT_EQ(midi.SentMessages()[1].clockMs, 500);

    ASSERT_TRUE(voiceBackend.Complete());  // the voice ends
    ASSERT_TRUE(wave.WaitIdle(3000));
    EXPECT_EQ(clock.GetTime(), 0);
    EXPECT_FALSE(midi.WaitIdle(100)) << "the note due at 8000 ms waits for a clock";
    EXPECT_TRUE(midi.StopPlaying());
    auto sent = midi.SentMessages();
    // Two notes and sixteen all sound off messages; the note at 8000 ms is not among them.
    ASSERT_EQ(sent.size(), 18u);
    sent.erase(sent.begin(), sent.begin() + 2);
    EXPECT_EQ(sent, AllSoundOffMessages());
}

// The owner may destroy the clock once the pass is over, however it ended;
// the all sound off when the synthesiser closes must not read it.
TEST_F(PlayMidiThreadTest, APassThatHasEndedNoLongerReadsItsClock) {
    auto score = ScoreOf({new CNoteOn(0, 0, 60, 90), new CNoteOn(480, 0, 62, 90)});
    struct Case {
        const char* how;
        int64_t clockMs;  // 0: the second note waits and the pass is stopped
    };
    // At 100000 ms both notes are overdue and the score runs out by itself. At 0 the second note,
    // due at 500 ms, holds the pass open until it is stopped.
    for (const Case& c : {Case{"at the end of the score", 100000}, Case{"stopped", 0}}) {
        RecordingMidiThread thread(*backend);
        ASSERT_TRUE(thread.Launch(score.get(), {}, {}));
        CountingClock clock;
        clock.nowMs = c.clockMs;
        ASSERT_TRUE(thread.Play(&clock)) << c.how;
        if (c.clockMs == 0) {
            ASSERT_TRUE(Eventually([&] { return thread.SentMessages().size() == 1; })) << c.how;
            EXPECT_TRUE(thread.StopPlaying()) << c.how;
        }
        ASSERT_TRUE(thread.WaitIdle(3000)) << c.how;
        // Both counts are taken once the thread is idle, so whatever changes afterwards comes from
        // Stop alone.
        const int readsAtTheEnd = clock.reads;
        const size_t sentAtTheEnd = thread.SentMessages().size();
        thread.Stop(20000, true);
        EXPECT_EQ(clock.reads, readsAtTheEnd) << c.how;
        EXPECT_EQ(thread.SentMessages().size(), sentAtTheEnd + 16)
            << c.how << ": closing the synthesiser still sends all sound off";
    }
}

TEST_F(PlayMidiThreadTest, CollectionsLoadInOrderAndAFailedOneNamesItself) {
    const std::string dls = std::string(TOVI_DATA_DIR) + "/dls/";
    auto score = ScoreOf({});
    {
        RecordingMidiThread thread(*backend);
        ASSERT_TRUE(thread.Launch(score.get(), {dls + "01_acg.dl_", dls + "01_acg.dl_"}, dls))
            << thread.GetErrorMessage() << " " << thread.GetErrorDetail();
        EXPECT_EQ(thread.CollectionCount(), 2u) << "a collection chosen twice is loaded twice";
    }
    // One good file followed by a missing one: the launch fails as a whole and leaves no thread
    // running. The message is a fixed text, and the file name is found in the detail.
    RecordingMidiThread thread(*backend);
    EXPECT_FALSE(thread.Launch(score.get(), {dls + "01_acg.dl_", dls + "no_such.dl_"}, dls));
    EXPECT_EQ(thread.GetErrorMessage(), "DLSのロードに失敗しました。");
    EXPECT_NE(thread.GetErrorDetail().find("no_such.dl_"), std::string::npos)
        << thread.GetErrorDetail();
    EXPECT_FALSE(thread.IsRunning());
}

TEST_F(PlayMidiThreadTest, PlayWithoutARunningThreadPlaysNothingAndDoesNotBlock) {
    auto score = ScoreOf({new CNoteOn(0, 0, 60, 90)});
    RecordingMidiThread thread(*backend);
    FakeClock clock;
    // Play reports success although nothing was launched, so a true result does not prove that a
    // pass is running.
    EXPECT_TRUE(thread.Play(&clock));
    EXPECT_TRUE(thread.StopPlaying());
    EXPECT_TRUE(thread.SentMessages().empty());

    // A score without a track: the pass ends at once.
    CMIDIData empty(0, 480);
    ASSERT_TRUE(thread.Launch(&empty, {}, {}));
    EXPECT_TRUE(thread.Play(&clock));
    EXPECT_TRUE(thread.WaitIdle(3000));
}

}  // namespace
}  // namespace tovi
