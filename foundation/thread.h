// A worker thread with its own message queue and a start-up handshake.
//
// The owner calls Start, which returns only once the new thread has done
// its initialisation and signalled the start event (true), or has ended
// without signalling, or 30 s have passed (false; the thread's error
// message then tells why). Work reaches the thread only as posted
// messages, handled one at a time in order. Stop posts the quit message
// and waits.
//
// No thread is ever killed: killing can leave locks held and memory torn.
// When a thread does not end within Stop's timeout, Stop returns and the
// object counts as idle (it may be started again) while the old thread is
// left to end by itself; with terminate set its queue is also closed, so
// its GetThreadMessage returns false and IsTerminateRequested true. The
// destructor waits for every such thread, so its memory is never freed
// under it. A derived class stops the thread in its own destructor, before
// its members go.
//
// Threads: Start, Stop, SetPriority and GetErrorMessage belong to the owner;
// Post may be called from any thread, the worker included; Run, OnMessage
// and the Get/Peek/Wait message calls run on the worker. The error message
// is written by the worker while it initialises and read by the owner after
// Start has returned.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sync.h"

namespace tovi {

// Message numbers keep the values the rest of the program knows them by.
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmUser = 0x0400;

// Windows-style priorities, as the playback threads ask for them.
inline constexpr int kThreadPriorityIdle = -15;
inline constexpr int kThreadPriorityLowest = -2;
inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityHighest = 2;
inline constexpr int kThreadPriorityTimeCritical = 15;

struct ThreadMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

class CThread {
  public:
    CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    virtual ~CThread();

    // Starts the thread and waits for its handshake (see above). Creation
    // flags, security attributes and stack size have no meaning here and
    // are ignored. False also when a thread is already running.
    virtual bool Start(uint32_t creationFlags = 0, void* security = nullptr, size_t stackSize = 0);
    // Ends the thread (see above). Does nothing when no thread runs. Returns 0.
    virtual int Stop(uint32_t timeoutMs, bool terminate);
    // Queues a message for the thread; false when no thread runs or its
    // queue is closed. Never blocks.
    virtual bool Post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Maps a Windows-style priority onto the scheduler: time-critical asks
    // for real-time scheduling, the others for a nice value. False when the
    // system refuses (an unprivileged user may not raise priority); the
    // thread runs on regardless.
    virtual bool SetPriority(int priority);
    virtual std::string GetErrorMessage() const;

    bool IsRunning() const;
    // The kernel's id of the running thread, 0 when none runs.
    pid_t GetThreadId() const;

  protected:
    // The body of the thread. The base signals the start event, handles
    // messages until the quit message, a closed queue or a non-zero
    // OnMessage, then resets the start event and returns 0. A derived Run
    // does its initialisation first and signals the start event only when
    // it succeeded; when it fails it sets an error message and returns.
    virtual int Run();
    // One message, on the worker; non-zero ends the loop. The base returns 0.
    virtual int OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Looks the message up in the string table; an empty text when there is none.
    virtual void SetErrorById(unsigned stringId);
    // Replaces the error message; null empties it.
    virtual void SetError(const char* text);

    // On the worker: the next message, blocking; false for the quit
    // message and once the queue is closed.
    bool GetThreadMessage(ThreadMessage& message);
    // On the worker: takes a message when one is waiting, never blocks.
    bool PeekThreadMessage(ThreadMessage& message);
    // On the worker: true once a message is waiting, false after timeoutMs
    // or when the queue is closed.
    bool WaitThreadMessage(uint32_t timeoutMs);
    // On the worker: whether Stop gave up on this thread with terminate set.
    bool IsTerminateRequested() const;

    // Manual reset; signalled while the message loop runs.
    Event startEvent_;
    // How long Start waits for the handshake.
    uint32_t startTimeoutMs_ = 30000;

  private:
    struct State;
    static int ThreadRoutine(CThread* thread);
    void ThreadMain(std::shared_ptr<State> state);
    static thread_local State* currentState_;

    mutable std::mutex mutex_;      // guards the four fields below
    std::shared_ptr<State> state_;  // the running thread; null when idle
    std::thread thread_;
    std::vector<std::thread> abandoned_;  // still running after a Stop timed out
    std::string errorMessage_;
};

}  // namespace tovi
