// Locks and signals shared by the playback threads.
//
// SyncObject is the common face: Wait on its waitable object (none until
// created), and Lock/Unlock, which by default mean "wait without limit" and
// "nothing to do". CriticalSection is a re-entrant mutex, Event a manual- or
// automatic-reset signal, SyncLock holds a lock for a scope.
//
// Threads: every operation may be called from any thread. Create, Open and
// Close replace the waitable object under a small lock of its own; a wait
// already in progress keeps the object it started on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/waitable.h"

namespace tovi {

class SyncObject {
  public:
    SyncObject() = default;
    SyncObject(const SyncObject&) = delete;
    SyncObject& operator=(const SyncObject&) = delete;
    virtual ~SyncObject() { SyncObject::Close(); }

    // Lets go of the waitable object; afterwards there is none.
    virtual void Close() { SetHandle(nullptr); }
    // True when the object exists and is signalled within timeoutMs
    // (kInfinite: no limit); false on timeout and when there is no object.
    virtual bool Wait(uint32_t timeoutMs);
    virtual bool Lock() { return Wait(kInfinite); }
    virtual bool Unlock() { return true; }

    bool HasHandle() const { return Handle() != nullptr; }
    // The waitable object itself (null when there is none), for multi-object waits.
    std::shared_ptr<Waitable> Handle() const {
        std::lock_guard lock(handleMutex_);
        return handle_;
    }

  protected:
    void SetHandle(std::shared_ptr<Waitable> handle) {
        std::lock_guard lock(handleMutex_);
        handle_ = std::move(handle);
    }

  private:
    // Shared, so a waiter on another thread keeps the object alive while
    // the owner closes or recreates it.
    mutable std::mutex handleMutex_;
    std::shared_ptr<Waitable> handle_;
};

// Index of the first object that is signalled within timeoutMs, or -1 on
// timeout or when one of them has no waitable object.
int WaitForAny(std::initializer_list<SyncObject*> objects, uint32_t timeoutMs);

// A re-entrant mutex: the thread that holds it may enter again and leaves
// as often as it entered. It has no waitable object, so Wait is false.
class CriticalSection : public SyncObject {
  public:
    bool Lock() override;
    bool Unlock() override;
    // Enters when no other thread holds it; never blocks.
    bool TryLock();

  private:
    std::recursive_mutex mutex_;
};

class Event : public SyncObject {
  public:
    // Replaces any earlier object with a new event. A non-null name makes
    // it findable by Open within this process. True when an event exists.
    virtual bool Create(bool manualReset, bool initiallySignalled, const char* name = nullptr);
    // Replaces any earlier object with the named event created earlier.
    virtual bool Open(const char* name);
    virtual bool SetSignal(bool on);
    virtual bool ResetSignal() { return SetSignal(false); }
    virtual bool WaitSignal(uint32_t timeoutMs) { return Wait(timeoutMs); }
    // Does not block; consumes the signal of an automatic-reset event, as
    // any wait does.
    virtual bool IsSignaled() { return WaitSignal(0); }
};

// Holds `object`'s lock from construction until destruction or Unlock.
class SyncLock {
  public:
    explicit SyncLock(SyncObject* object) : object_(object) { held_ = object_ && object_->Lock(); }
    explicit SyncLock(SyncObject& object) : SyncLock(&object) {}
    SyncLock(const SyncLock&) = delete;
    SyncLock& operator=(const SyncLock&) = delete;
    virtual ~SyncLock() {
        if (held_ && object_) object_->Unlock();
    }

    virtual bool Lock();
    virtual bool Unlock();
    bool IsHeld() const { return held_; }

  private:
    bool held_ = false;
    SyncObject* object_;
};

}  // namespace tovi
