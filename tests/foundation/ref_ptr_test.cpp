#include "foundation/ref_ptr.h"

#include <gtest/gtest.h>

#include <utility>

#include "foundation/ref_cnt.h"

namespace tovi {
namespace {

// Counts its own deletion so a test sees exactly when the last reference goes.
class Counted : public RefCntObject {
  public:
    explicit Counted(int* deleted) : deleted_(deleted) {}
    ~Counted() override { ++*deleted_; }
    int Count() const { return refCount_; }

  private:
    int* deleted_;
};

TEST(RefPtr, CopiesAndMovesHoldOneReferenceEach) {
    int deleted = 0;
    auto* object = new Counted(&deleted);
    {
        RefPtr<Counted> first(object);
        EXPECT_EQ(object->Count(), 1);
        RefPtr<Counted> copy = first;
        EXPECT_EQ(object->Count(), 2);
        RefPtr<Counted> moved = std::move(copy);
        EXPECT_EQ(object->Count(), 2) << "a move takes the reference, it adds none";
        EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): a moved-from RefPtr is empty
        RefPtr<Counted> assigned;
        assigned = first;
        EXPECT_EQ(object->Count(), 3);
        assigned = std::move(moved);
        EXPECT_EQ(object->Count(), 2) << "the reference replaced was given back";
        first.reset();
        EXPECT_EQ(object->Count(), 1);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1) << "the last holder deletes it, once";
}

TEST(RefPtr, SettingTheHeldObjectAgainKeepsIt) {
    // Regression for the hand-written swaps this replaces: giving back the
    // old reference before taking the new one deletes an object set twice.
    int deleted = 0;
    auto* object = new Counted(&deleted);
    RefPtr<Counted> held(object);
    held.reset(object);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(object->Count(), 1);
    held = held;  // NOLINT: self-assignment on purpose
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(object->Count(), 1);

    int otherDeleted = 0;
    held.reset(new Counted(&otherDeleted));
    EXPECT_EQ(deleted, 1) << "the object replaced goes with its last reference";
    held.reset();
    EXPECT_EQ(otherDeleted, 1);
    held.reset();
    EXPECT_FALSE(held);
}

TEST(RefPtr, AnArrayHeldElsewhereOutlivesItsPointer) {
    // An array counted like any object stays while the array that holds it
    // does; deleting it outright would free it under that holder.
    int deleted = 0;
    RefCntObjectArray<RefCntObjectArray<Counted>> holder;
    {
        RefPtr<RefCntObjectArray<Counted>> array(new RefCntObjectArray<Counted>);
        array->Add(new Counted(&deleted));
        holder.Add(array.get());
    }
    EXPECT_EQ(holder.GetAt(0)->GetCount(), 1);
    EXPECT_EQ(deleted, 0);
    holder.RemoveAll();
    EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace tovi
