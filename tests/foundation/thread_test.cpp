/*
 * Exercises the worker thread class through small subclasses: one records its messages, one fails
 * as soon as it runs and one never completes the start handshake. Posted messages are handled on
 * the worker, so results come back through a mutex-guarded list and three events, which the tests
 * poll or wait on before they check. The cases cover start, stop and restart, a stop that runs out
 * of time with and without terminate, error texts and priority.
 */
#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/string_table.h"

namespace tovi {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRecord = kWmUser + 1;  // remember wParam
constexpr uint32_t kBlock = kWmUser + 2;   // wait for the release event
constexpr uint32_t kEnd = kWmUser + 3;     // end the loop from OnMessage
constexpr uint32_t kEcho = kWmUser + 4;    // post kRecord to itself

// Records what it handles, on which thread.
class RecordingThread : public CThread {
  public:
    // The worker uses the members of this class, so it has to end before they are destroyed.
    // Setting release first lets a handler parked in kBlock return; otherwise Stop would wait for
    // it in vain.
    ~RecordingThread() override {
        release.SetSignal(true);
        Stop(20000, true);
    }
    // Returns a copy made under the lock, so a test can compare it while the worker goes on
    // adding.
    std::vector<uintptr_t> Handled() {
        std::lock_guard lock(mutex_);
        return handled_;
    }
    // Written without the lock on each message. A test may read it once Handled() shows the last
    // message: the mutex then orders the write before the read.
    pid_t workerTid = 0;
    Event entered, release, finished;

    RecordingThread() {
        // Manual reset keeps each event signalled however often it is looked at, so release stays
        // open for later waits too.
        entered.Create(true, false);
        release.Create(true, false);
        finished.Create(true, false);
    }

  protected:
    int OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        workerTid = gettid();
        switch (message) {
            case kRecord: {
                std::lock_guard lock(mutex_);
                handled_.push_back(wParam);
                return 0;
            }
            case kBlock:
                entered.SetSignal(true);
                release.WaitSignal(kInfinite);
                finished.SetSignal(true);
                return 0;
            case kEnd:
                return 1;
            case kEcho:
                // Runs on the worker itself, so the new message goes behind those already queued.
                Post(kRecord, wParam, lParam);
                return 0;
            default:
                return CThread::OnMessage(message, wParam, lParam);
        }
    }

  private:
    std::mutex mutex_;
    std::vector<uintptr_t> handled_;
};

// Fails its initialisation: ends without signalling the start event.
class FailingThread : public CThread {
  protected:
    int Run() override {
        SetError("cannot open the device");
        return -1;
    }
};

// Never signals; ends only when told to quit.
class SilentThread : public CThread {
  public:
    // Shortens the base class's start timeout, so that the test need not sit through the full
    // handshake wait.
    explicit SilentThread(uint32_t timeoutMs) { startTimeoutMs_ = timeoutMs; }

  protected:
    int Run() override {
        ThreadMessage message;
        // Discards each message until GetThreadMessage returns false, and never signals the start
        // event.
        while (GetThreadMessage(message)) {
        }
        return 0;
    }
};

// Polls for up to about 10 seconds (2000 sleeps of 5 ms). The last call of done() counts a
// condition that came true during the final sleep.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
}

TEST(CThread, HandlesPostedMessagesInOrderOnItsOwnThread) {
    RecordingThread thread;
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.Post(kRecord, 1)) << "nothing runs yet";
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.Start()) << "already running";
    for (uintptr_t i = 1; i <= 5; ++i) EXPECT_TRUE(thread.Post(kRecord, i));
    EXPECT_TRUE(thread.Post(kEcho, 6));
    ASSERT_TRUE(WaitUntil([&] { return thread.Handled().size() == 6; }));
    EXPECT_EQ(thread.Handled(), (std::vector<uintptr_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_NE(thread.workerTid, gettid());
    EXPECT_EQ(thread.GetThreadId(), thread.workerTid);

    EXPECT_EQ(thread.Stop(1000, false), 0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.Post(kRecord, 7));
    EXPECT_EQ(thread.Stop(1000, false), 0) << "stopping an idle thread does nothing";

    ASSERT_TRUE(thread.Start()) << "a stopped thread starts again";
    thread.Post(kRecord, 8);
    // Seven are the six of the first run plus the 8: the refused 7 never arrived, and the list
    // outlives the restart.
    ASSERT_TRUE(WaitUntil([&] { return thread.Handled().size() == 7; }));
}

TEST(CThread, NonZeroFromOnMessageEndsTheLoop) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.Post(kEnd);
    // Whether this post is accepted is not checked; what matters is that nothing behind kEnd gets
    // handled.
    thread.Post(kRecord, 1);
    // The loop has ended, so the thread is done; Stop just collects it.
    thread.Stop(20000, false);
    EXPECT_TRUE(thread.Handled().empty());
}

TEST(CThread, FailedInitialisationReturnsAtOnceWithTheThreadsError) {
    FailingThread thread;
    EXPECT_EQ(thread.GetErrorMessage(), "");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.Start());
    // Well inside the 30 s handshake timeout: Start saw the thread end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetErrorMessage(), "cannot open the device");
}

TEST(CThread, MissingHandshakeTimesOutAndLeavesNoThread) {
    SilentThread thread(50);
    EXPECT_FALSE(thread.Start());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.Post(kRecord));
}

TEST(CThread, StopThatTimesOutLeavesTheThreadToFinishByItself) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.Post(kBlock);
    thread.Post(kRecord, 1);
    // The handler must be parked before Stop is called, so that the 20 ms are certain to run out.
    ASSERT_TRUE(thread.entered.WaitSignal(kInfinite));
    thread.Stop(20, false);
    EXPECT_FALSE(thread.IsRunning()) << "the object is idle";
    EXPECT_FALSE(thread.finished.IsSignaled()) << "the old thread still runs";
    thread.release.SetSignal(true);
    ASSERT_TRUE(thread.finished.WaitSignal(kInfinite));
    ASSERT_TRUE(WaitUntil([&] { return thread.Handled().size() == 1; }))
        << "without terminate its queue still works";
}

TEST(CThread, StopWithTerminateClosesTheQueueOfAThreadThatWouldNotEnd) {
    RecordingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.Post(kBlock);
    thread.Post(kRecord, 1);
    ASSERT_TRUE(thread.entered.WaitSignal(kInfinite));
    thread.Stop(20, true);
    EXPECT_FALSE(thread.IsRunning());
    ASSERT_TRUE(thread.Start()) << "a new thread beside the abandoned one";
    thread.Post(kRecord, 2);
    ASSERT_TRUE(WaitUntil([&] { return thread.Handled().size() == 1; }));
    // The old worker is let go only now, after the new one has handled its message. Had its queue
    // stayed open, it could go on to record the 1.
    thread.release.SetSignal(true);
    ASSERT_TRUE(thread.finished.WaitSignal(kInfinite));
    thread.Stop(20000, false);
    EXPECT_EQ(thread.Handled(), std::vector<uintptr_t>{2}) << "the queued message was dropped";
}

TEST(CThread, ErrorTextsComeFromTheStringTable) {
    class ById : public CThread {
      public:
        void Set(unsigned id) { SetErrorById(id); }
        void SetText(const char* text) { SetError(text); }
    } thread;
    SetStringLoader(
        [](unsigned id) { return id == 57612 ? std::string("メモリ不足です。") : std::string(); });
    thread.Set(57612);
    EXPECT_EQ(thread.GetErrorMessage(), "メモリ不足です。");
    // An id the loader has no text for clears the earlier message.
    thread.Set(1);
    EXPECT_EQ(thread.GetErrorMessage(), "");
    thread.SetText("x");
    thread.SetText(nullptr);
    EXPECT_EQ(thread.GetErrorMessage(), "");
    // The loader is shared by the whole process, so it is taken out again before other tests run.
    SetStringLoader(nullptr);
}

TEST(CThread, PriorityNeedsARunningThread) {
    RecordingThread thread;
    EXPECT_FALSE(thread.SetPriority(kThreadPriorityNormal));
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.SetPriority(kThreadPriorityNormal));
    // Raising may be refused without privileges; either way the thread runs on.
    thread.SetPriority(kThreadPriorityTimeCritical);
    thread.Post(kRecord, 1);
    ASSERT_TRUE(WaitUntil([&] { return thread.Handled().size() == 1; }));
}

}  // namespace
}  // namespace tovi
