#include "foundation/mt_ref_cnt.h"

namespace tovi {

MTRefCntObject::~MTRefCntObject() {
    delete lock_;
    lock_ = nullptr;
}

int MTRefCntObject::AddRef() {
    SyncLock guard(lock_);
    return ++refCount_;
}

int MTRefCntObject::Release() {
    CriticalSection* const lock = lock_;
    int count;
    {
        // Held until the end of this scope, also when a destructor throws.
        SyncLock guard(lock);
        count = --refCount_;
        // Detached only for the final release: while references remain,
        // another thread's AddRef reads lock_ and must find it.
        if (count == 0) {
            lock_ = nullptr;
            delete this;  // finds no lock attached and leaves it alone
        }
    }
    if (count == 0) delete lock;
    return count;
}

bool MTRefCntObject::Lock() {
    return lock_ && lock_->Lock();
}

bool MTRefCntObject::Unlock() {
    return lock_ && lock_->Unlock();
}

}  // namespace tovi
