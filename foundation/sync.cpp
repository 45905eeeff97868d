/*
 * Waiting and signalling act on a shared Waitable obtained through Handle(), while SyncLock
 * records whether it holds its object. A wait keeps its own shared_ptr, so the Waitable survives
 * even if its owner lets go meanwhile. Named events meet in a process-wide map of weak pointers:
 * Create publishes a handle there and Open turns the entry back into a shared one.
 */
#include "foundation/sync.h"

#include <map>
#include <string>
#include <vector>

namespace tovi {
namespace {

// Named events of this process; an entry lives as long as some Event holds it.
std::mutex g_namesMutex;
// Built on first use; callers hold g_namesMutex while they use the map.
std::map<std::string, std::weak_ptr<Waitable>>& NamedEvents() {
    static std::map<std::string, std::weak_ptr<Waitable>> events;
    return events;
}

}  // namespace

bool SyncObject::Wait(uint32_t timeoutMs) {
    const std::shared_ptr<Waitable> handle = Handle();
    return handle && handle->Wait(timeoutMs);
}

int WaitForAny(std::initializer_list<SyncObject*> objects, uint32_t timeoutMs) {
    // Owns the handles until the wait returns, since waitables carries only raw pointers.
    std::vector<std::shared_ptr<Waitable>> held;
    std::vector<Waitable*> waitables;
    for (SyncObject* object : objects) {
        std::shared_ptr<Waitable> handle = object ? object->Handle() : nullptr;
        // One null object or missing handle fails the whole call before any waiting starts.
        if (!handle) return -1;
        waitables.push_back(handle.get());
        held.push_back(std::move(handle));
    }
    return WaitForAnyWaitable(waitables, timeoutMs);
}

bool CriticalSection::Lock() {
    mutex_.lock();
    return true;
}

bool CriticalSection::Unlock() {
    mutex_.unlock();
    return true;
}

bool CriticalSection::TryLock() {
    return mutex_.try_lock();
}

bool Event::Create(bool manualReset, bool initiallySignalled, const char* name) {
    Close();
    auto handle = std::make_shared<Waitable>(manualReset, initiallySignalled);
    if (name) {
        std::lock_guard lock(g_namesMutex);
        NamedEvents()[name] = handle;
    }
    SetHandle(std::move(handle));
    return true;
}

bool Event::Open(const char* name) {
    Close();
    if (!name) return false;
    std::lock_guard lock(g_namesMutex);
    auto found = NamedEvents().find(name);
    if (found == NamedEvents().end()) return false;
    std::shared_ptr<Waitable> handle = found->second.lock();
    // The last holder is gone, so the name counts as not found and its stale entry is dropped.
    if (!handle) {
        NamedEvents().erase(found);
        return false;
    }
    SetHandle(std::move(handle));
    return true;
}

bool Event::SetSignal(bool on) {
    const std::shared_ptr<Waitable> handle = Handle();
    if (!handle) return false;
    if (on)
        handle->Set();
    else
        handle->Reset();
    return true;
}

bool SyncLock::Lock() {
    // held_ changes only after the object reports success, here and in Unlock.
    if (!object_ || !object_->Lock()) return false;
    held_ = true;
    return true;
}

bool SyncLock::Unlock() {
    if (!object_ || !object_->Unlock()) return false;
    held_ = false;
    return true;
}

}  // namespace tovi
