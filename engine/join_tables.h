// The constant score tables of unit selection. Rows and columns are phoneme
// IDs 54..94; a 41 x 41 table is indexed [(row - 54) * 41 + (column - 54)].
//
// JoinCostTable (row: first phoneme of the later stretch; column: the
// phoneme that followed the earlier stretch in its own recording) scores
// joining two stretches end to start, -999 (worst) to 200. Joining where the
// earlier recording went on with the same phoneme is best; joins into a
// voiceless stop hide in its closure; joins into a vowel are heard and are
// left to shared-phoneme joins instead.
//
// ContextMatchTable and OverlapContextTable rate how alike two phonemes are
// as context, in percent: 100 identical, 80 (90 in the overlap table) for a
// phoneme and its palatal or weak variant, 70 for the same manner of
// articulation, 60 for related manners, 50 unrelated.
//
// OverlapCostTable scores sharing one phoneme between two stretches:
// vowels cheaply, voiceless stops and pauses practically never.
#pragma once

#include <array>
#include <cstdint>

#include "engine/dictionary_format.h"

namespace tovi {

inline constexpr int kTableSide = kPhQQ - kPhQ + 1;  // 41
using JoinTable = std::array<int32_t, kTableSide * kTableSide>;

namespace join_detail {

enum Manner : uint8_t {
    kPause,
    kVowel,
    kWeakVowel,
    kMoraicNasal,
    kClosure,
    kLiquid,
    kGlide,
    kNasal,
    kVoicedFricative,
    kVoicedStop,
    kVoicelessFricative,
    kVoicelessStop,
    kAffricate,
};

constexpr Manner MannerOf(int id) {
    switch (id) {
        case kPhQ:
        case kPhQQ:
            return kPause;
        case kPhA:
        case kPhI:
        case kPhU:
        case kPhE:
        case kPhO:
            return kVowel;
        case kPhSmallI:
        case kPhSmallU:
            return kWeakVowel;
        case kPhN:
            return kMoraicNasal;
        case kPhq:
            return kClosure;
        case kPhR:
        case kPhRY:
            return kLiquid;
        case kPhW:
        case kPhY:
            return kGlide;
        case kPhNn:
        case kPhNY:
        case kPhM:
        case kPhMY:
        case kPhX:
        case kPhXY:
            return kNasal;
        case kPhZ:
        case kPhJ:
            return kVoicedFricative;
        case kPhB:
        case kPhBY:
        case kPhD:
        case kPhDY:
        case kPhG:
        case kPhGY:
            return kVoicedStop;
        case kPhF:
        case kPhHY:
        case kPhH:
        case kPhS:
        case kPhSH:
            return kVoicelessFricative;
        case kPhKY:
        case kPhT:
        case kPhPY:
        case kPhK:
        case kPhP:
            return kVoicelessStop;
        default:
            return kAffricate;  // cH, tS
    }
}

// The plain phoneme behind a palatal, weak or final variant.
constexpr int BaseOf(int id) {
    switch (id) {
        case kPhQQ:
            return kPhQ;
        case kPhSmallI:
            return kPhI;
        case kPhSmallU:
            return kPhU;
        case kPhRY:
            return kPhR;
        case kPhNY:
            return kPhNn;
        case kPhMY:
            return kPhM;
        case kPhXY:
            return kPhX;
        case kPhJ:
            return kPhZ;
        case kPhBY:
            return kPhB;
        case kPhDY:
            return kPhD;
        case kPhGY:
            return kPhG;
        case kPhHY:
            return kPhH;
        case kPhKY:
            return kPhK;
        case kPhPY:
            return kPhP;
        case kPhSH:
            return kPhS;
        case kPhCH:
            return kPhTS;
        default:
            return id;
    }
}

constexpr bool Related(Manner a, Manner b) {
    auto pair = [&](Manner x, Manner y) { return (a == x && b == y) || (a == y && b == x); };
    return pair(kVowel, kWeakVowel) || pair(kMoraicNasal, kNasal) || pair(kPause, kClosure) ||
           pair(kLiquid, kGlide) || pair(kVoicedStop, kVoicedFricative) ||
           pair(kVoicelessStop, kAffricate) || pair(kVoicelessFricative, kAffricate) ||
           pair(kClosure, kVoicelessStop) || pair(kMoraicNasal, kVowel);
}

constexpr int32_t Similarity(int a, int b, int32_t variant) {
    if (a == b) return 100;
    if (BaseOf(a) == BaseOf(b)) return variant;
    const Manner ma = MannerOf(a), mb = MannerOf(b);
    if (ma == mb) return 70;
    return Related(ma, mb) ? 60 : 50;
}

constexpr bool IsVoiceless(Manner m) {
    return m == kVoicelessStop || m == kAffricate;
}
constexpr bool IsAnyVowel(int id) {
    return id >= kPhA && id <= kPhSmallU;
}

constexpr int32_t JoinCost(int row, int column) {
    const Manner rm = MannerOf(row), cm = MannerOf(column);
    if (rm == kPause) return 0;
    if (rm == kVowel || rm == kWeakVowel) {
        if (column == row) return -800;
        if (IsAnyVowel(column) || column == kPhN) return -999;
        return -900;
    }
    if (row == kPhN) {
        switch (column) {
            case kPhN:
                return -100;
            case kPhQ:
            case kPhNY:
            case kPhM:
                return -150;
            case kPhY:
            case kPhNn:
                return -200;
            default:
                return -500;
        }
    }
    if (IsAnyVowel(column)) return -500;
    if (row == kPhT) {
        switch (column) {
            case kPhT:
                return 200;
            case kPhK:
                return 150;
            case kPhKY:
            case kPhSH:
            case kPhCH:
            case kPhTS:
            case kPhP:
            case kPhPY:
            case kPhHY:
                return 100;
            case kPhq:
                return 150;
            case kPhQ:
            case kPhQQ:
            case kPhS:
            case kPhH:
            case kPhF:
                return 50;
            case kPhN:
                return -400;
            default:
                return -300;
        }
    }
    if (rm == kClosure) {
        if (column == kPhq) return 200;
        if (cm == kPause || IsVoiceless(cm)) return 150;
        return column == kPhN ? -400 : -300;
    }
    if (column == kPhN) return -400;
    if (IsVoiceless(rm)) {
        if (column == row) return 200;
        if (column == kPhq) return 150;
        if (BaseOf(column) == BaseOf(row) || IsVoiceless(cm)) return 100;
        if (cm == kPause || cm == kVoicelessFricative) return 50;
        return -300;
    }
    if (rm == kVoicelessFricative) {
        if (column == row) return 150;
        if (BaseOf(column) == BaseOf(row)) return 50;
        if (cm == kVoicelessFricative || IsVoiceless(cm) || cm == kPause || cm == kClosure)
            return 0;
        return -300;
    }
    // Voiced consonants: the join is heard wherever it falls.
    if (column == row) return 100;
    if (BaseOf(column) == BaseOf(row)) return 50;
    if (cm == rm) return -100;
    return -300;
}

constexpr JoinTable Build(int32_t (*value)(int, int)) {
    JoinTable table{};
    for (int r = 0; r < kTableSide; ++r)
        for (int c = 0; c < kTableSide; ++c) table[r * kTableSide + c] = value(kPhQ + r, kPhQ + c);
    return table;
}

constexpr int32_t ContextValue(int a, int b) {
    return Similarity(a, b, 80);
}
constexpr int32_t OverlapValue(int a, int b) {
    return Similarity(a, b, 90);
}

}  // namespace join_detail

inline constexpr JoinTable kJoinCostTable = join_detail::Build(&join_detail::JoinCost);
inline constexpr JoinTable kContextMatchTable = join_detail::Build(&join_detail::ContextValue);
inline constexpr JoinTable kOverlapContextTable = join_detail::Build(&join_detail::OverlapValue);

inline constexpr std::array<int32_t, kTableSide> kOverlapCostTable = {
    -999, -10,  -10,  -10,  -10, -10,  -60,  -60,  0,    -500, -500, -500, -500, 0,
    0,    0,    0,    -10,  -10, -100, -100, -100, -100, -100, -100, -100, -100, -60,
    -60,  -999, -999, -999, -60, -60,  -60,  -999, -999, -999, -999, -999, -999,
};

// Table value at phoneme IDs (row, column), both 54..94.
inline int32_t TableAt(const JoinTable& table, int row, int column) {
    return table[(row - kPhQ) * kTableSide + (column - kPhQ)];
}

// Context similarity for phonemes that may lie outside 54..94 (past the end
// of a unit): 512 there, which weakens a negative cost.
inline int32_t ContextAt(const JoinTable& table, int row, int column) {
    return IsPhonemeId(row) && IsPhonemeId(column) ? TableAt(table, row, column) : 512;
}

// A cost w weighted by a context similarity v in percent.
inline int32_t WeightedCost(int32_t w, int32_t v) {
    return w >= 1 ? (w / 100) * v : (w * 100) / v;
}

// Score of starting a stretch whose first phoneme is `head` (preceded by
// `before` in its own recording) right after a stretch that ends with `last`
// and was followed by `after` in its recording.
inline int32_t EndToStartJoinCost(int head, int before, int last, int after) {
    // Past the end of its unit the earlier stretch was followed by silence.
    const int32_t w = TableAt(kJoinCostTable, head, IsPhonemeId(after) ? after : int(kPhQ));
    int32_t f = WeightedCost(w, ContextAt(kContextMatchTable, last, before));
    if (last == kPhq) f -= 1000;
    return f;
}

// Score of two stretches sharing phoneme `shared`: `before` and `second`
// surround it in the later stretch's recording, `beforeLast` and `after` in
// the earlier one's.
inline int32_t SharedPhonemeJoinCost(int shared, int before, int second, int beforeLast,
                                     int after) {
    const int32_t f1 = WeightedCost(kOverlapCostTable[shared - kPhQ],
                                    ContextAt(kContextMatchTable, beforeLast, before));
    return WeightedCost(f1, ContextAt(kOverlapContextTable, after, second));
}

}  // namespace tovi
