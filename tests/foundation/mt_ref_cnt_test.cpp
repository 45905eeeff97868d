/*
 * Tests the thread-aware reference count with an object that records the id of the thread that
 * destroys it. The first test walks the count up and down on one thread; the second lets eight
 * workers take and give back references while also using the object's lock. The record lives in
 * the test and outlives the object, so it can be read after deletion, once the workers are joined.
 */
#include "foundation/mt_ref_cnt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tovi {
namespace {

class Shared : public MTRefCntObject {
  public:
    explicit Shared(std::vector<std::thread::id>* deletedOn) : deletedOn_(deletedOn) {}
    ~Shared() override { deletedOn_->push_back(std::this_thread::get_id()); }
    // Reads the count under the object's lock. The caller must hold a reference, since the lock
    // belongs to the object.
    int Count() {
        Lock();
        const int count = refCount_;
        Unlock();
        return count;
    }
    // Reaches the object's own lock the way derived classes do.
    bool GuardedTouch() {
        if (!Lock()) return false;
        ++touches_;
        return Unlock();
    }
    // A plain int on purpose: only the lock in GuardedTouch keeps concurrent increments from being
    // lost, so an exact total proves the exclusion.
    int touches_ = 0;

  private:
    std::vector<std::thread::id>* deletedOn_;
};

TEST(MTRefCntObject, CountsLikeTheSingleThreadedObject) {
    std::vector<std::thread::id> deletedOn;
    auto* object = new Shared(&deletedOn);
    // A new object starts at zero, so the creator's first AddRef gives 1.
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_TRUE(object->GuardedTouch());
    EXPECT_EQ(object->Release(), 1);
    EXPECT_TRUE(deletedOn.empty());
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(deletedOn.size(), 1u);
}

TEST(MTRefCntObject, ReleasedFromSeveralThreadsIsDeletedOnceOnTheLastOne) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    // Even trials (0, 2, 4) keep the main reference until after the joins; odd ones (1, 3) drop it
    // before them.
    for (int trial = 0; trial < 5; ++trial) {
        std::vector<std::thread::id> deletedOn;
        auto* object = new Shared(&deletedOn);
        object->AddRef();                                     // the main thread's reference
        // The count stands at 1 + 8 = 9 before a thread starts. Taking a worker's reference inside
        // the worker instead could come after the object was gone.
        for (int i = 0; i < kThreads; ++i) object->AddRef();  // one per worker, given away
        std::vector<std::thread> workers;
        std::vector<std::thread::id> workerIds;
        for (int i = 0; i < kThreads; ++i) {
            workers.emplace_back([object] {
                for (int round = 0; round < kRounds; ++round) {
                    object->AddRef();
                    object->GuardedTouch();
                    object->Release();
                }
                object->Release();
            });
            // The id is saved now because a joined thread reports an empty one.
            workerIds.push_back(workers.back().get_id());
        }
        const bool lastIsMain = trial % 2 == 0;
        if (!lastIsMain) object->Release();  // the workers make the final release
        for (std::thread& worker : workers) worker.join();
        if (lastIsMain) {
            EXPECT_EQ(object->Count(), 1);
            // 8 workers times 20000 rounds gives 160000 touches, with none lost.
            EXPECT_EQ(object->touches_, kThreads * kRounds);
            EXPECT_TRUE(deletedOn.empty());
            EXPECT_EQ(object->Release(), 0);
            ASSERT_EQ(deletedOn.size(), 1u);
            EXPECT_EQ(deletedOn[0], std::this_thread::get_id());
        } else {
            ASSERT_EQ(deletedOn.size(), 1u);
            EXPECT_NE(std::find(workerIds.begin(), workerIds.end(), deletedOn[0]), workerIds.end())
                << "deleted on the worker that made the final release";
        }
    }
}

}  // namespace
}  // namespace tovi
