/*
 * Builds, serializes and reads a two-level index from three consecutive phonemes to the places in
 * the recorded units where they occur. BuildIndexTables groups these places by triple, then fills
 * two cell tables: the first two phonemes select a link to a row, and the third selects a leaf in
 * that row holding a list number. A list is a run in one flat candidate array, known only by its
 * stored end, so lists must be numbered in the order they are flattened. SerializeIndexTables
 * fixes the byte layout that IndexReader::Parse walks, and Triple and Pair then follow the cells
 * directly in those bytes.
 */
#include "tools/vsdbuild/vsd_index.h"

#include <array>
#include <map>
#include <string>
#include <tuple>

namespace tovi::vsd {
namespace {

bool IsConsonantColumn(uint8_t id) {
    return id >= kConsonantColumnBaseId && id < kConsonantColumnBaseId + kConsonantColumns;
}
// Decides which table holds the pair cell for a first phoneme. BuildIndexTables and PairCell must
// agree on this test, or lookups would read the wrong table.
bool IsLeftId(uint8_t id) {
    return id >= kFirstPhonemeId && id < kFirstConsonantId;
}
bool IsKnownId(uint8_t id) {
    return id >= kFirstPhonemeId && id <= kLastPhonemeId;
}

// Largest true list end the split rule can express.
constexpr uint32_t kMaxTrueEnd = 0xFFFFu + kSplitOffset;

// Low byte first whatever the host's byte order; IndexReader::U16 depends on it.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

Result<IndexTables> BuildIndexTables(const std::vector<std::vector<uint8_t>>& unitPhonemes) {
    using Triple = std::tuple<uint8_t, uint8_t, uint8_t>;
    // The ordered map makes list and row numbers depend only on the input, and the loops below
    // leave each list sorted by unit, then entry.
    std::map<Triple, std::vector<ListMember>> lists;
    for (size_t u = 0; u < unitPhonemes.size(); ++u) {
        const auto& p = unitPhonemes[u];
        for (size_t e = 0; e < p.size(); ++e) {
            if (!IsKnownId(p[e])) {
                return Result<IndexTables>::Fail("unit " + std::to_string(u) + " entry " +
                                                 std::to_string(e) + ": phoneme ID " +
                                                 std::to_string(p[e]) + " is not 54..94");
            }
            // The consonant table has columns for these followers only, and the writes further
            // down subtract kConsonantColumnBaseId without a range check, so this test keeps them
            // in bounds. A consonant that ends a unit passes, since it can only be the third
            // phoneme of a triple.
            if (e + 1 < p.size() && p[e] >= kFirstConsonantId && !IsConsonantColumn(p[e + 1])) {
                return Result<IndexTables>::Fail(
                    "unit " + std::to_string(u) + " entry " + std::to_string(e) +
                    ": a consonant must be followed by A I U E O i or u");
            }
        }
        // Adding to e instead of subtracting from the size keeps units of fewer than three entries
        // from wrapping around; they simply yield no candidates.
        for (size_t e = 0; e + 2 < p.size(); ++e) {
            if (e > kMaxCandidateEntry) break;  // a candidate's entry is one byte
            lists[{p[e], p[e + 1], p[e + 2]}].push_back(
                ListMember{static_cast<uint16_t>(u), static_cast<uint8_t>(e)});
        }
    }
    // The list number shares a 16-bit cell with the kind bits. With 14 bits, 16384 lists still
    // fit, numbered 0 to 16383.
    if (lists.size() > kEntryValueMask + 1u) {
        return Result<IndexTables>::Fail("too many phoneme triples for 14-bit list numbers");
    }

    // Fresh rows per pair, in pair order.
    std::map<std::pair<uint8_t, uint8_t>, uint32_t> pairRow;
    // The direct rows at the top of each table are indexed by the first phoneme itself, so rows
    // for pairs start after them.
    uint32_t leftRows = kLeftDirectRows, consonantRows = kConsonantDirectRows;
    for (const auto& [triple, members] : lists) {
        auto pair = std::make_pair(std::get<0>(triple), std::get<1>(triple));
        if (pairRow.count(pair)) continue;
        // The second phoneme picks the table of the new row, because that row's columns must suit
        // whatever may follow it.
        pairRow[pair] = pair.second < kFirstConsonantId ? leftRows++ : consonantRows++;
    }
    // The highest row number must fit beside the kind bits of a link, which also makes the 16-bit
    // casts of the row counts below lossless.
    if (leftRows - 1 > kEntryValueMask || consonantRows - 1 > kEntryValueMask ||
        leftRows * kLeftColumns > kMaxTableEntries ||
        consonantRows * kConsonantColumns > kMaxTableEntries) {
        return Result<IndexTables>::Fail("too many phoneme pairs for the index tables");
    }

    IndexTables t;
    t.leftRows = static_cast<uint16_t>(leftRows);
    t.consonantRows = static_cast<uint16_t>(consonantRows);
    t.left.assign(leftRows * kLeftColumns, kEntryNothing);
    t.consonant.assign(consonantRows * kConsonantColumns, kEntryNothing);
    for (const auto& [pair, row] : pairRow) {
        const auto [a, b] = pair;
        const uint16_t link = static_cast<uint16_t>(
            (b < kFirstConsonantId ? kEntryLinkLeft : kEntryLinkConsonant) | row);
        if (IsLeftId(a)) {
            // With IDs starting at 54, the pair (54, 60) goes to row 0, column 6.
            t.left[(a - kFirstPhonemeId) * kLeftColumns + (b - kFirstPhonemeId)] = link;
        } else {
            t.consonant[(a - kFirstConsonantId) * kConsonantColumns +
                        (b - kConsonantColumnBaseId)] = link;
        }
    }

    uint32_t listNumber = 0, trueEnd = 0;
    bool splitFound = false;
    // One past the last list number, so no list counts as split unless the loop finds a large end.
    t.split = static_cast<uint16_t>(lists.size());
    for (const auto& [triple, members] : lists) {
        const auto [a, b, c] = triple;
        const uint32_t row = pairRow[{a, b}];
        // The number is also the list's index in storedEnds, so it must advance once per triple,
        // together with the push there.
        const uint16_t leaf = static_cast<uint16_t>(kEntryLeaf | listNumber);
        if (b < kFirstConsonantId) {
            t.left[row * kLeftColumns + (c - kFirstPhonemeId)] = leaf;
        } else {
            t.consonant[row * kConsonantColumns + (c - kConsonantColumnBaseId)] = leaf;
        }
        for (const ListMember& m : members) {
            t.unitNumbers.push_back(m.unit);
            t.entryNumbers.push_back(m.entry);
        }
        trueEnd += static_cast<uint32_t>(members.size());
        if (trueEnd > kMaxTrueEnd) {
            return Result<IndexTables>::Fail(
                "the index lists hold more candidates than 16-bit list ends can reach");
        }
        // Ends never decrease, so one split number is enough. If list 8 ends at 65530 and list 9
        // at 65540, list 8 is stored as is, split becomes 9, and list 9 stores 65540 -
        // kSplitOffset, which TrueEnd adds back.
        if (!splitFound && trueEnd > 0xFFFFu) {
            splitFound = true;
            t.split = static_cast<uint16_t>(listNumber);
        }
        t.storedEnds.push_back(
            static_cast<uint16_t>(splitFound ? trueEnd - kSplitOffset : trueEnd));
        ++listNumber;
    }
    return t;
}

std::vector<uint8_t> SerializeIndexTables(const IndexTables& t) {
    std::vector<uint8_t> out;
    // Four 16-bit header fields, two bytes per cell and list end, three per candidate (unit and
    // entry), and the 32-bit candidate count.
    out.reserve(8 + 2 * (t.left.size() + t.consonant.size() + t.storedEnds.size()) +
                3 * t.unitNumbers.size() + 4);
    PutU16(out, t.leftRows);
    PutU16(out, t.consonantRows);
    for (uint16_t v : t.left) PutU16(out, v);
    for (uint16_t v : t.consonant) PutU16(out, v);
    PutU16(out, static_cast<uint16_t>(t.storedEnds.size()));
    PutU16(out, t.split);
    for (uint16_t v : t.storedEnds) PutU16(out, v);
    const auto n = static_cast<uint32_t>(t.unitNumbers.size());
    // Low half first, so the count reads as one little-endian 32-bit number: 70000 becomes 0x1170,
    // then 1.
    PutU16(out, static_cast<uint16_t>(n));
    PutU16(out, static_cast<uint16_t>(n >> 16));
    for (uint16_t v : t.unitNumbers) PutU16(out, v);
    out.insert(out.end(), t.entryNumbers.begin(), t.entryNumbers.end());
    return out;
}

// ---- Reading ------------------------------------------------------------------

Result<IndexReader> IndexReader::Parse(const uint8_t* data, size_t size) {
    // The reader keeps the pointer and copies nothing, so the bytes must outlive it. Each size
    // check comes before the reads that depend on it.
    IndexReader r;
    r.data_ = data;
    r.size_ = size;
    auto fail = [](const char* what) { return Result<IndexReader>::Fail(what); };
    if (size < 4) return fail("index tables section too short");
    r.leftRows_ = r.U16(0);
    r.consonantRows_ = r.U16(2);
    r.leftAt_ = 4;
    r.consonantAt_ = r.leftAt_ + size_t{r.leftRows_} * kLeftColumns * 2;
    const size_t countsAt = r.consonantAt_ + size_t{r.consonantRows_} * kConsonantColumns * 2;
    if (countsAt + 4 > size) return fail("index tables section too short for its tables");
    r.listCount_ = r.U16(countsAt);
    r.split_ = r.U16(countsAt + 2);
    r.endsAt_ = countsAt + 4;
    const size_t nAt = r.endsAt_ + size_t{r.listCount_} * 2;
    if (nAt + 4 > size) return fail("index tables section too short for its list ends");
    r.candidateCount_ = r.U16(nAt) | uint32_t{r.U16(nAt + 2)} << 16;
    r.unitsAt_ = nAt + 4;
    // Widened first, since doubling a large 32-bit count could wrap in 32 bits and slip past the
    // check below where size_t is 64 bits.
    r.entriesAt_ = r.unitsAt_ + size_t{r.candidateCount_} * 2;
    if (r.entriesAt_ + r.candidateCount_ > size) {
        return fail("index tables section too short for its unit numbers");
    }
    return r;
}

// Assembles single bytes, so odd offsets work. It checks no bounds; callers stay within what Parse
// measured.
uint16_t IndexReader::U16(size_t offset) const {
    return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
}

uint16_t IndexReader::LeftCell(uint32_t row, int column) const {
    if (row >= leftRows_ || column < 0 || column >= kLeftColumns) return kEntryNothing;
    return U16(leftAt_ + (size_t{row} * kLeftColumns + column) * 2);
}

uint16_t IndexReader::ConsonantCell(uint32_t row, int column) const {
    if (row >= consonantRows_ || column < 0 || column >= kConsonantColumns) return kEntryNothing;
    return U16(consonantAt_ + (size_t{row} * kConsonantColumns + column) * 2);
}

// An ID below the first phoneme gives a negative difference, which becomes a huge row or a
// negative column, and the cell functions answer kEntryNothing.
uint16_t IndexReader::PairCell(uint8_t a, uint8_t b) const {
    if (IsLeftId(a)) return LeftCell(a - kFirstPhonemeId, b - kFirstPhonemeId);
    return ConsonantCell(a - kFirstConsonantId, b - kConsonantColumnBaseId);
}

uint32_t IndexReader::TrueEnd(uint32_t k) const {
    const uint32_t stored = U16(endsAt_ + size_t{k} * 2);
    return k >= split_ ? stored + kSplitOffset : stored;
}

std::vector<ListMember> IndexReader::List(uint32_t k) const {
    std::vector<ListMember> members;
    if (k >= listCount_) return members;
    const uint32_t begin = k == 0 ? 0 : TrueEnd(k - 1);
    const uint32_t end = TrueEnd(k);
    // Parse doesn't compare list ends with the candidate count, so the second condition keeps a
    // bad end from reading past the arrays. An end below its begin gives an empty list.
    for (uint32_t j = begin; j < end && j < candidateCount_; ++j) {
        members.push_back(ListMember{U16(unitsAt_ + size_t{j} * 2), data_[entriesAt_ + j]});
    }
    return members;
}

std::vector<ListMember> IndexReader::Triple(uint8_t a, uint8_t b, uint8_t c) const {
    const uint16_t first = PairCell(a, b);
    const uint16_t kind = first & kEntryKindMask, row = first & kEntryValueMask;
    uint16_t second = kEntryNothing;
    // A leaf at the first level answers for the pair whatever c is. BuildIndexTables writes only
    // links there.
    if (kind == kEntryLeaf) return List(row);
    if (kind == kEntryLinkLeft) {
        second = LeftCell(row, c - kFirstPhonemeId);
        // The first and last phoneme IDs stand in for each other as the third phoneme, but only
        // when the exact cell is empty.
        if (second == kEntryNothing && c == kLastPhonemeId) second = LeftCell(row, 0);
        if (second == kEntryNothing && c == kFirstPhonemeId) {
            second = LeftCell(row, kLastPhonemeId - kFirstPhonemeId);
        }
    } else if (kind == kEntryLinkConsonant) {
        second = ConsonantCell(row, c - kConsonantColumnBaseId);
    }
    if ((second & kEntryKindMask) != kEntryLeaf) return {};
    return List(second & kEntryValueMask);
}

std::vector<ListMember> IndexReader::Pair(uint8_t a, uint8_t b) const {
    std::vector<ListMember> members;
    const uint16_t first = PairCell(a, b);
    // Only pairs whose second phoneme is below kFirstConsonantId get a left link, so a pair ending
    // in a consonant returns nothing here. Otherwise the lists are joined in order of the third
    // phoneme.
    if ((first & kEntryKindMask) != kEntryLinkLeft) return members;
    for (int c = 0; c < kLeftColumns; ++c) {
        const uint16_t cell = LeftCell(first & kEntryValueMask, c);
        if ((cell & kEntryKindMask) != kEntryLeaf) continue;
        auto list = List(cell & kEntryValueMask);
        members.insert(members.end(), list.begin(), list.end());
    }
    return members;
}

}  // namespace tovi::vsd
