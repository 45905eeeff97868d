// The index tables of a ".vsd" dictionary: built from the units' phoneme
// strings, and read back the way the synthesis core walks them.
//
// Layout built here: every phoneme pair (a, b) that occurs in a unit with a
// third phoneme after it gets a fresh row, a left-table row when b is below
// 64 and a consonant-table row otherwise; the pair's own cell (left table row
// a - 54 for a below 64, else consonant table row a - 64) links to it. That
// row holds, for each third phoneme c, a leaf naming the list of every
// (unit, entry) whose entries e, e + 1, e + 2 are a, b, c. Lists are numbered
// in (a, b, c) order; members are in unit order, then entry order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/dictionary_format.h"
#include "foundation/result.h"

namespace tovi::vsd {

struct IndexTables {
    uint16_t leftRows = 0;            // n
    uint16_t consonantRows = 0;       // m
    std::vector<uint16_t> left;       // n x 41
    std::vector<uint16_t> consonant;  // m x 7
    uint16_t split = 0;
    std::vector<uint16_t> storedEnds;  // K, as stored (65500 taken off from `split` on)
    std::vector<uint16_t> unitNumbers;
    std::vector<uint8_t> entryNumbers;
};

// unitPhonemes[u] holds the phoneme IDs of unit u's entries. Fails when a
// consonant is followed by anything but A I U E O i u (no table can address
// that pair), or when the tables outgrow their 14-bit row and list numbers or
// the 16-bit list ends even with the 65500 split.
Result<IndexTables> BuildIndexTables(const std::vector<std::vector<uint8_t>>& unitPhonemes);

// The section's bytes, little-endian, in file order.
std::vector<uint8_t> SerializeIndexTables(const IndexTables& tables);

struct ListMember {
    uint16_t unit = 0;
    uint8_t entry = 0;
    bool operator==(const ListMember&) const = default;
};

// Read-only view of a serialized index tables section. Every read is checked
// against the section's size.
class IndexReader {
  public:
    static Result<IndexReader> Parse(const uint8_t* data, size_t size);

    // The list of the triple (a, b, c): first cell, its link, the second cell,
    // and for a missing second cell the other pause column (54 for 94 and 94
    // for 54). Empty when the tables hold none.
    std::vector<ListMember> Triple(uint8_t a, uint8_t b, uint8_t c) const;
    // The pair candidates of (a, b): the members of every leaf of the
    // left-table row that the pair's cell links to (none for any other cell).
    std::vector<ListMember> Pair(uint8_t a, uint8_t b) const;

    uint32_t ListCount() const { return listCount_; }
    uint32_t CandidateCount() const { return candidateCount_; }
    // Members of list k, with the 65500 rule applied; empty for a bad k.
    std::vector<ListMember> List(uint32_t k) const;

  private:
    uint16_t U16(size_t offset) const;
    // First-level cell of the pair (a, b), or kEntryNothing when unaddressable.
    uint16_t PairCell(uint8_t a, uint8_t b) const;
    uint16_t LeftCell(uint32_t row, int column) const;
    uint16_t ConsonantCell(uint32_t row, int column) const;
    uint32_t TrueEnd(uint32_t k) const;

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    uint32_t leftRows_ = 0, consonantRows_ = 0;
    size_t leftAt_ = 0, consonantAt_ = 0, endsAt_ = 0, unitsAt_ = 0, entriesAt_ = 0;
    uint32_t listCount_ = 0, split_ = 0, candidateCount_ = 0;
};

}  // namespace tovi::vsd
