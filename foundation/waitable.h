// The waitable object behind an Event or a thread: a signalled state that
// one or several waiters block on, with manual or automatic reset. Several
// objects can be waited on at once (WaitForAnyWaitable), which is what a
// thread's start-up handshake needs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tovi {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // a timeout without limit

class Waitable {
  public:
    Waitable(bool manualReset, bool initiallySignalled)
        : manualReset_(manualReset), signalled_(initiallySignalled) {}
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

    void Set();
    void Reset();
    // True when the object was (or became) signalled within timeoutMs; an
    // automatic-reset object is reset by the wait that sees it.
    bool Wait(uint32_t timeoutMs);
    // The current state, without consuming an automatic-reset signal.
    bool IsSet() const;

  private:
    friend int WaitForAnyWaitable(const std::vector<Waitable*>& objects, uint32_t timeoutMs);
    struct Waiter {
        std::mutex mutex;
        std::condition_variable woken;
        bool signalled = false;
    };
    bool TryTake();  // with mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool signalled_;
    std::vector<Waiter*> waiters_;  // multi-object waits in progress
};

// Index of the first of `objects` that is signalled within timeoutMs
// (consuming it when it resets automatically), or -1 on timeout.
int WaitForAnyWaitable(const std::vector<Waitable*>& objects, uint32_t timeoutMs);

}  // namespace tovi
