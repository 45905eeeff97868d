/*
 * Checks which shape a phrase token is read as, and how a phrase list grows as text is parsed into
 * it.
 */
#include "record/phrase.h"

#include <gtest/gtest.h>

namespace tovi {
namespace {

TEST(CPhrase, ShapeKindIsTheFirstShapeFoundInTheToken) {
    struct Case {
        const char* token;
        int kind;
    };
    const Case cases[] = {
        {"4/3", kShape4_3},   {"3/4", kShape3_4},   {"4/4", kShape4_4},
        {"5", kShape5},       {"3/3", kShape4_3},    // names none of the shapes
        {"", kShape4_3},      {"5/4/3", kShape4_3},  // "4/3" is searched first
        {"3/4/4", kShape3_4}, {"2/5", kShape5},
    };
    for (const Case& c : cases) EXPECT_EQ(CPhrase(c.token).GetShapeKind(), c.kind) << c.token;
    // A phrase built without a token has no shape at all, whereas an empty token falls back to
    // kShape4_3.
    EXPECT_EQ(CPhrase().GetShapeKind(), kShapeNone);
}

TEST(CPhraseArray, ParseAppendsOnePhrasePerNonEmptyToken) {
    CPhraseArray phrases;
    ASSERT_TRUE(phrases.Parse("4/3 3/4  5 4/4 "));
    ASSERT_TRUE(phrases.Parse("5"));
    std::vector<int> kinds;
    for (CPhrase* p : phrases.Items()) kinds.push_back(p->GetShapeKind());
    EXPECT_EQ(kinds, (std::vector<int>{kShape4_3, kShape3_4, kShape5, kShape4_4, kShape5}));
    // Parsing nothing adds nothing, and the five phrases from the two earlier calls stay.
    phrases.Parse("");
    EXPECT_EQ(phrases.GetCount(), 5);
}

}  // namespace
}  // namespace tovi
