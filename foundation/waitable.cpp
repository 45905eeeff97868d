/*
 * Implements a signalled flag that threads block on, for one object or several at a time. A single
 * wait sleeps on the object's own condition variable; a multi-object wait hangs a Waiter on each
 * object and sleeps on that instead, and Set wakes both kinds. Waking only means looking again:
 * TryTake decides, under the object's mutex, who gets the signal. An object's mutex is taken
 * before a Waiter's, never the other way round.
 */
#include "foundation/waitable.h"

#include <algorithm>
#include <chrono>

namespace tovi {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(uint32_t timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

bool Waitable::TryTake() {
    if (!signalled_) return false;
    if (!manualReset_) signalled_ = false;
    return true;
}

void Waitable::Set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    changed_.notify_all();
    // Done under mutex_, so a Waiter, which lives on the waiting thread's stack, cannot be removed
    // and destroyed while it is used here.
    for (Waiter* waiter : waiters_) {
        std::lock_guard waiterLock(waiter->mutex);
        waiter->signalled = true;
        waiter->woken.notify_all();
    }
}

void Waitable::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Waitable::IsSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

bool Waitable::Wait(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (timeoutMs == kInfinite) {
        // With automatic reset several waiters may wake, but the first clears the flag and the
        // rest sleep on.
        changed_.wait(lock, [this] { return signalled_; });
    } else if (!changed_.wait_until(lock, DeadlineAfter(timeoutMs),
                                    [this] { return signalled_; })) {
        return false;
    }
    return TryTake();
}

int WaitForAnyWaitable(const std::vector<Waitable*>& objects, uint32_t timeoutMs) {
    // Fixed once, so passes that lose the signal to another thread do not extend the wait; for
    // kInfinite it is not used.
    const auto deadline = DeadlineAfter(timeoutMs == kInfinite ? 0 : timeoutMs);
    Waitable::Waiter waiter;
    // Register with every object, taking the first that is already signalled.
    int taken = -1;
    for (size_t i = 0; i < objects.size() && taken < 0; ++i) {
        std::lock_guard lock(objects[i]->mutex_);
        if (objects[i]->TryTake()) taken = static_cast<int>(i);
    }
    if (taken < 0) {
        for (Waitable* object : objects) {
            std::lock_guard lock(object->mutex_);
            object->waiters_.push_back(&waiter);
        }
        for (;;) {
            // Each pass re-examines the objects, so a signal that came
            // between the first look and the registration is not missed.
            for (size_t i = 0; i < objects.size() && taken < 0; ++i) {
                std::lock_guard lock(objects[i]->mutex_);
                if (objects[i]->TryTake()) taken = static_cast<int>(i);
            }
            if (taken >= 0) break;
            std::unique_lock lock(waiter.mutex);
            if (timeoutMs == kInfinite) {
                waiter.woken.wait(lock, [&] { return waiter.signalled; });
            } else if (!waiter.woken.wait_until(lock, deadline, [&] { return waiter.signalled; })) {
                break;
            }
            // Cleared before the next look at the objects; a Set during that look raises it again,
            // so the following wait returns at once.
            waiter.signalled = false;
        }
        for (Waitable* object : objects) {
            std::lock_guard lock(object->mutex_);
            auto& list = object->waiters_;
            list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
        }
        if (taken < 0) {
            // One last look: a signal may have landed just as the time ran out.
            for (size_t i = 0; i < objects.size() && taken < 0; ++i) {
                std::lock_guard lock(objects[i]->mutex_);
                if (objects[i]->TryTake()) taken = static_cast<int>(i);
            }
        }
    }
    return taken;
}

}  // namespace tovi
