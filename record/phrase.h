// Phrase shapes: how a lyric line divides its morae ("4/3", "3/4", "4/4",
// "5"), and the phrases of one verse in order.
#pragma once

#include <string_view>

#include "foundation/ref_cnt.h"

namespace tovi {

enum PhraseShapeKind : int {
    kShapeNone = -1,  // made from no token
    kShape4_3 = 0,    // also every token that names none of the shapes below
    kShape3_4 = 1,
    kShape4_4 = 2,
    kShape5 = 3,
};

// The shape kind of a token: the first of "4/3", "3/4", "4/4", "5" found in
// it, searched in that order; kShape4_3 when none is.
int ClassifyPhraseShape(std::string_view token);

// One phrase shape. The kind travels with the play part; nothing reads it
// to build a score.
class CPhrase : public RefCntObject {
  public:
    CPhrase() = default;
    explicit CPhrase(std::string_view token) : shapeKind_(ClassifyPhraseShape(token)) {}

    int GetShapeKind() const { return shapeKind_; }

  private:
    int shapeKind_ = kShapeNone;
};

class CPhraseArray : public RefCntObjectArray<CPhrase> {
  public:
    // Appends one phrase per non-empty token of `text` split at blanks, to
    // what the array already holds.
    virtual bool Parse(std::string_view text);
};

}  // namespace tovi
