/*
 * Runs the play list against a fake library whose objects count how many of them are alive. Adding
 * a part looks up the vocal at a position, asks for its part index and fetches that part from the
 * template chosen in Init, so a successful Init has to come first. Objects are shared by reference
 * count, and a test ends with the alive counter back at zero, which shows that the list and the
 * library gave back what they held.
 */
#include "record/play_list.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace tovi {
namespace {

// Counts its own lifetime so the tests can see every reference given back.
struct Tracked : RefCntObject {
    // The counter belongs to the test and must outlive the object, because the destructor writes
    // to it.
    explicit Tracked(int* alive, int value = 0) : alive(alive), value(value) { ++*alive; }
    ~Tracked() override { --*alive; }
    int Count() const { return refCount_; }
    int* alive;
    int value;  // a vocal's part index
};

// Templates at positions 0..; vocals by position with their part index; the
// template defines the parts listed in `parts`.
class FakeLibrary : public PlayListLibrary {
  public:
    explicit FakeLibrary(int* alive) : alive_(alive) {}
    // Gives back the one reference the library took on each object. An object that something else
    // still holds survives this and keeps the alive counter above zero.
    ~FakeLibrary() override {
        for (auto& [k, v] : vocals_) v->Release();
        for (auto& [k, v] : parts_) v->Release();
        if (template_) template_->Release();
    }
    // AddRef right after creation makes the library a counted owner, the same way for templates,
    // vocals and parts.
    void AddTemplate() { (template_ = new Tracked(alive_))->AddRef(); }
    void AddVocal(int position, int partIndex) {
        (vocals_[position] = new Tracked(alive_, partIndex))->AddRef();
    }
    void AddPart(int index) { (parts_[index] = new Tracked(alive_))->AddRef(); }

    // The lookups return plain pointers without adding a reference, so a caller that keeps the
    // object has to add its own.
    RefCntObject* FindTemplateAt(int position) override {
        return position == 0 ? template_ : nullptr;
    }
    RefCntObject* FindVocalAt(int position) override {
        auto it = vocals_.find(position);
        return it == vocals_.end() ? nullptr : it->second;
    }
    int PartIndexOfVocal(RefCntObject* vocal) override {
        return static_cast<Tracked*>(vocal)->value;
    }
    // Only the library's own template has parts. Another pointer, or an index that was not added,
    // gives null.
    RefCntObject* TemplatePartAt(RefCntObject* t, int index) override {
        auto it = parts_.find(index);
        return t == template_ && it != parts_.end() ? it->second : nullptr;
    }

    Tracked* template_ = nullptr;
    std::map<int, Tracked*> vocals_;
    std::map<int, Tracked*> parts_;

  private:
    int* alive_;
};

TEST(CPlayList, AddPartPairsThePhraseWithItsVocalAndTemplatePart) {
    int alive = 0;
    {
        // No reference is taken here, so the list becomes the library's only holder and its
        // destruction must delete the library.
        auto* library = new FakeLibrary(&alive);
        library->AddTemplate();
        library->AddVocal(3, 8);
        library->AddVocal(4, 0);
        library->AddPart(8);
        library->AddPart(0);
        auto phrase = new CPhrase("4/3");
        phrase->AddRef();

        CPlayList list;
        ASSERT_TRUE(list.Init(library, 0));
        EXPECT_EQ(list.GetTemplate(), library->template_);
        // Position 3 holds a vocal with part index 8, so the pair must contain part 8, not part 3.
        ASSERT_TRUE(list.AddPart(phrase, 3, -2));
        ASSERT_TRUE(list.AddPart(phrase, 4, 5));
        ASSERT_EQ(list.GetCount(), 2);
        EXPECT_EQ(list.GetAt(0)->GetVocal(), library->vocals_[3]);
        EXPECT_EQ(list.GetAt(0)->GetPart(), library->parts_[8]);
        EXPECT_EQ(list.GetAt(1)->GetPart(), library->parts_[0]);
        EXPECT_EQ(list.GetAt(1)->GetPhrase(), phrase);
        EXPECT_EQ(list.GetMelodyShifts(), (std::vector<int>{-2, 5}));
        EXPECT_EQ(library->vocals_[3]->Count(), 2);  // the library's and the play part's
        phrase->Release();
        // The list keeps the library alive past the creator's hands.
    }
    // Reached only if the list released the library, whose destructor in turn releases the
    // template, vocals and parts.
    EXPECT_EQ(alive, 0);
}

TEST(CPlayList, RefusesMissingTemplateVocalPartIndexOrPart) {
    int alive = 0;
    auto* library = new FakeLibrary(&alive);
    // The test's own reference keeps the library usable after Clear, so the counts below can still
    // be read.
    library->AddRef();
    library->AddTemplate();
    library->AddVocal(0, 2);   // the template defines no part 2
    library->AddVocal(1, -1);  // names no part
    library->AddVocal(2, 1);
    library->AddPart(1);

    CPlayList list;
    EXPECT_FALSE(list.Init(library, 1));
    // Position 2 is a good one and is accepted further down, so only the failed Init can be the
    // cause here.
    EXPECT_FALSE(list.AddPart(nullptr, 2, 0)) << "no template kept";
    ASSERT_TRUE(list.Init(library, 0));
    // Position 0 leads to a part the template lacks, 1 to a vocal with index -1, and 7 and -1 to
    // no vocal.
    for (int position : {0, 1, 7, -1}) EXPECT_FALSE(list.AddPart(nullptr, position, 0)) << position;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(list.GetMelodyShifts().empty());
    EXPECT_TRUE(list.AddPart(nullptr, 2, 0));

    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetLibrary(), nullptr);
    // A count of one is the library's own reference, so Clear gave back the list's and the play
    // part's.
    EXPECT_EQ(library->template_->Count(), 1);
    EXPECT_EQ(library->parts_[1]->Count(), 1);
    library->Release();
    EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace tovi
