#include "foundation/sync.h"

#include <map>
#include <string>
#include <vector>

namespace tovi {
namespace {

// Named events of this process; an entry lives as long as some Event holds it.
std::mutex g_namesMutex;
std::map<std::string, std::weak_ptr<Waitable>>& NamedEvents() {
    static std::map<std::string, std::weak_ptr<Waitable>> events;
    return events;
}

}  // namespace

bool SyncObject::Wait(uint32_t timeoutMs) {
    const std::shared_ptr<Waitable> handle = handle_;
    return handle && handle->Wait(timeoutMs);
}

int WaitForAny(std::initializer_list<SyncObject*> objects, uint32_t timeoutMs) {
    std::vector<std::shared_ptr<Waitable>> held;
    std::vector<Waitable*> waitables;
    for (SyncObject* object : objects) {
        if (!object || !object->handle_) return -1;
        held.push_back(object->handle_);
        waitables.push_back(object->handle_.get());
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
    handle_ = std::make_shared<Waitable>(manualReset, initiallySignalled);
    if (name) {
        std::lock_guard lock(g_namesMutex);
        NamedEvents()[name] = handle_;
    }
    return true;
}

bool Event::Open(const char* name) {
    Close();
    if (!name) return false;
    std::lock_guard lock(g_namesMutex);
    auto found = NamedEvents().find(name);
    if (found == NamedEvents().end()) return false;
    handle_ = found->second.lock();
    if (!handle_) NamedEvents().erase(found);
    return handle_ != nullptr;
}

bool Event::SetSignal(bool on) {
    const std::shared_ptr<Waitable> handle = handle_;
    if (!handle) return false;
    if (on)
        handle->Set();
    else
        handle->Reset();
    return true;
}

bool SyncLock::Lock() {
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
