/*
 * Runs a worker thread that takes messages from a queue, and lets its owner start, stop and
 * address it. Each start makes a fresh State held by both sides: the owner reaches it through
 * state_, the worker through a thread-local pointer, so the two can part when a stop times out.
 * Post and Stop push into that queue, and Run drains it through GetThreadMessage. Where both locks
 * are needed, mutex_ is taken before the State's own, and no join happens under mutex_.
 */
#include "foundation/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <system_error>

#include "foundation/string_table.h"

namespace tovi {

// The run that the calling thread is the worker of, if any.
thread_local CThread::State* CThread::currentState_ = nullptr;

// One run of the thread: its queue and its end. Shared by the owner and the
// worker, so an abandoned worker keeps its queue after the owner moved on.
struct CThread::State {
    std::mutex mutex;  // guards the queue, closed and tid
    std::condition_variable queued;
    std::deque<ThreadMessage> queue;
    bool closed = false;  // terminate requested: nothing more is queued or taken
    pid_t tid = 0;
    Waitable ended{true, false};

    // True means the message was queued, not that it will be handled. One notify is enough because
    // only the worker waits on queued.
    bool Push(const ThreadMessage& message) {
        std::lock_guard lock(mutex);
        if (closed || ended.IsSet()) return false;
        queue.push_back(message);
        queued.notify_one();
        return true;
    }
    void Close() {
        std::lock_guard lock(mutex);
        closed = true;
        queued.notify_all();
    }
};

namespace {

int NiceFor(int priority) {
    if (priority >= kThreadPriorityTimeCritical) return -15;
    if (priority <= kThreadPriorityIdle) return 19;
    return -5 * priority;  // highest -10 ... lowest +10
}

}  // namespace

CThread::~CThread() {
    Stop(20000, true);
    std::vector<std::thread> abandoned;
    {
        std::lock_guard lock(mutex_);
        abandoned.swap(abandoned_);
    }
    // Joined without mutex_, because a worker still finishing may need it, for instance in
    // SetError.
    for (std::thread& thread : abandoned) thread.join();
    SetError(nullptr);
}

int CThread::ThreadRoutine(CThread* thread) {
    return thread ? thread->Run() : -1;
}

void CThread::ThreadMain(std::shared_ptr<State> state) {
    {
        std::lock_guard lock(state->mutex);
        state->tid = gettid();
    }
    currentState_ = state.get();
    try {
        (void)ThreadRoutine(this);
    } catch (...) {
        // An escaping exception would end the process; the thread just ends.
    }
    currentState_ = nullptr;
    // Reached after an exception too, so Start and Stop do not wait out their timeout for a thread
    // whose Run is over.
    state->ended.Set();
}

bool CThread::Start(uint32_t, void*, size_t) {
    if (IsRunning()) return false;
    if (!startEvent_.Create(true, false)) return false;
    auto state = std::make_shared<State>();
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        try {
            thread_ = std::thread(&CThread::ThreadMain, this, state);
        } catch (const std::system_error&) {
            state_.reset();
            return false;
        }
    }
    // The copy keeps this event alive for the wait. Index 0 is the handshake and 1 the end of the
    // run; when both are set, the lower index wins.
    const std::shared_ptr<Waitable> started = startEvent_.Handle();
    const int which = WaitForAnyWaitable({started.get(), &state->ended}, startTimeoutMs_);
    if (which == 0) return true;
    Stop(20000, true);
    return false;
}

int CThread::Stop(uint32_t timeoutMs, bool terminate) {
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(mutex_);
        state = state_;
    }
    if (!state) return 0;
    // Quit queues behind earlier messages, which the base loop still handles first, so the timeout
    // has to cover them too.
    state->Push({kWmQuit, 0, 0});
    const bool ended = state->ended.Wait(timeoutMs);
    if (!ended && terminate) state->Close();
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        state_.reset();
        // Either way thread_ is left empty, which the next Start needs: assigning over a joinable
        // std::thread would terminate the process.
        if (ended) {
            thread = std::move(thread_);
        } else {
            abandoned_.push_back(std::move(thread_));
        }
    }
    if (thread.joinable()) thread.join();
    return 0;
}

bool CThread::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(mutex_);
        state = state_;
    }
    return state && state->Push({message, wParam, lParam});
}

bool CThread::SetPriority(int priority) {
    std::lock_guard lock(mutex_);
    if (!state_) return false;
    pid_t tid;
    {
        std::lock_guard stateLock(state_->mutex);
        tid = state_->tid;
    }
    const pthread_t handle = thread_.native_handle();
    if (priority >= kThreadPriorityTimeCritical) {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
        // When real-time scheduling is refused, control falls through to the nice value, here -15.
        if (pthread_setschedparam(handle, SCHED_FIFO, &param) == 0) return true;
    } else {
        sched_param param{};
        // Back to normal scheduling first, as a nice value has no effect under SCHED_FIFO; this
        // policy requires priority 0.
        pthread_setschedparam(handle, SCHED_OTHER, &param);
    }
    // An id of 0 would address the calling thread, so the call fails until the worker has stored
    // its own.
    return tid != 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(priority)) == 0;
}

std::string CThread::GetErrorMessage() const {
    std::lock_guard lock(mutex_);
    return errorMessage_;
}

// Only Stop or a failed creation clears state_, so a worker that ended by itself still counts as
// running until Stop is called.
bool CThread::IsRunning() const {
    std::lock_guard lock(mutex_);
    return state_ != nullptr;
}

pid_t CThread::GetThreadId() const {
    std::lock_guard lock(mutex_);
    if (!state_) return 0;
    std::lock_guard stateLock(state_->mutex);
    return state_->tid;
}

int CThread::Run() {
    startEvent_.SetSignal(true);
    ThreadMessage message;
    while (GetThreadMessage(message))
        if (OnMessage(message.message, message.wParam, message.lParam) != 0) break;
    startEvent_.ResetSignal();
    return 0;
}

int CThread::OnMessage(uint32_t, uintptr_t, intptr_t) {
    return 0;
}

void CThread::SetErrorById(unsigned stringId) {
    const std::string text = LoadStringById(stringId);
    SetError(text.c_str());
}

void CThread::SetError(const char* text) {
    std::lock_guard lock(mutex_);
    errorMessage_ = text ? text : "";
}

bool CThread::GetThreadMessage(ThreadMessage& message) {
    // Goes by the calling thread's own run, not state_, so an abandoned worker cannot take
    // messages meant for its successor; off the worker the result is false.
    State* state = currentState_;
    if (!state) return false;
    std::unique_lock lock(state->mutex);
    state->queued.wait(lock, [state] { return state->closed || !state->queue.empty(); });
    if (state->closed) return false;
    message = state->queue.front();
    state->queue.pop_front();
    return message.message != kWmQuit;
}

// Unlike GetThreadMessage it returns true for the quit message and removes it, so the caller must
// look for kWmQuit itself.
bool CThread::PeekThreadMessage(ThreadMessage& message) {
    State* state = currentState_;
    if (!state) return false;
    std::lock_guard lock(state->mutex);
    if (state->closed || state->queue.empty()) return false;
    message = state->queue.front();
    state->queue.pop_front();
    return true;
}

bool CThread::WaitThreadMessage(uint32_t timeoutMs) {
    State* state = currentState_;
    if (!state) return false;
    std::unique_lock lock(state->mutex);
    auto ready = [state] { return state->closed || !state->queue.empty(); };
    if (timeoutMs == kInfinite)
        state->queued.wait(lock, ready);
    else
        state->queued.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    return !state->closed && !state->queue.empty();
}

bool CThread::IsTerminateRequested() const {
    State* state = currentState_;
    if (!state) return false;
    std::lock_guard lock(state->mutex);
    return state->closed;
}

}  // namespace tovi
