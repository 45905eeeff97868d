/*
 * Pins down who deletes a counted object: its own last Release, an array that holds references, or
 * an array that owns its elements outright. The tracked objects bump a counter on the test's stack
 * when destroyed, so deletions can be checked after the objects are gone. Inner blocks end the
 * arrays' lives before the final checks.
 */
#include "foundation/ref_cnt.h"

#include <gtest/gtest.h>

namespace tovi {
namespace {

// Counts its destructions in a counter the test owns.
class Tracked : public RefCntObject {
  public:
    explicit Tracked(int* deletions) : deletions_(deletions) {}
    ~Tracked() override { ++*deletions_; }
    int Count() const { return refCount_; }

  private:
    int* deletions_;
};

TEST(RefCntObject, LastReleaseDeletes) {
    int deletions = 0;
    auto* object = new Tracked(&deletions);
    EXPECT_EQ(object->Count(), 0);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(deletions, 1);
}

TEST(RefCntObjectArray, HoldsOneReferencePerEntryAndSkipsNulls) {
    int deletions = 0;
    auto* shared = new Tracked(&deletions);
    shared->AddRef();  // the test's own reference
    {
        RefCntObjectArray<Tracked> array;
        array.Add(shared);
        array.Add(nullptr);
        array.Add(shared);
        EXPECT_EQ(array.GetCount(), 3);
        // The test's own reference plus two entries for the same object make 3; the null entry
        // takes a slot but no reference.
        EXPECT_EQ(shared->Count(), 3);
        const size_t capacity = array.Items().capacity();
        array.RemoveAll();
        EXPECT_EQ(array.GetCount(), 0);
        // Both array references were given back, leaving only the test's own, so the object
        // survives.
        EXPECT_EQ(shared->Count(), 1);
        EXPECT_EQ(array.Items().capacity(), capacity) << "storage kept for later Adds";
        array.Add(shared);
        array.Add(new Tracked(&deletions));  // owned by the array alone
    }
    EXPECT_EQ(deletions, 1) << "the array's own element went with it";
    EXPECT_EQ(shared->Count(), 1);
    shared->Release();
    EXPECT_EQ(deletions, 2);
}

TEST(ObjectPtrArray, DeletesEachElementOnceWhateverItsCount) {
    int deletions = 0;
    {
        ObjectPtrArray<Tracked> array;
        auto* counted = new Tracked(&deletions);
        // With a count of 2, a single Release would leave this object alive. The expected two
        // deletions show that the array deletes its elements directly, and the null adds none.
        counted->AddRef();
        counted->AddRef();
        array.Add(counted);
        array.Add(nullptr);
        array.Add(new Tracked(&deletions));
        EXPECT_EQ(array.GetCount(), 3);
    }
    EXPECT_EQ(deletions, 2);
}

}  // namespace
}  // namespace tovi
