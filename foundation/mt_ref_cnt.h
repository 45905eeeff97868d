// Counted sharing between threads: the count is guarded by the object's
// own critical section, so AddRef and Release may be called from any
// thread at any time, and the final Release deletes the object on whichever
// thread makes it. Derived classes guard their own state with Lock and
// Unlock, which take the same critical section.
#pragma once

#include "foundation/ref_cnt.h"
#include "foundation/sync.h"

namespace tovi {

class MTRefCntObject : public RefCntObject {
  public:
    MTRefCntObject() : lock_(new CriticalSection) {}
    ~MTRefCntObject() override;

    int AddRef() override;
    // The critical section outlives the object: the final Release holds it
    // while the object is destroyed, leaves it, and only then deletes it.
    int Release() override;
    virtual bool Lock();
    virtual bool Unlock();

  private:
    CriticalSection* lock_;  // owned; detached while the final Release deletes the object
};

}  // namespace tovi
