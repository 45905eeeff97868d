/*
 * Parses a dictionary image once and answers later queries from what it kept. Parse checks the
 * section bounds, gives the index section to IndexReader and walks the unit and amplitude tables
 * side by side into per-unit vectors; pitch-mark chains stay undecoded until Marks follows one.
 * The reader borrows the image by pointer, so that vector must outlive it and stay unchanged.
 * Section offsets in the header count from the header's end, hence the added kHeaderSize.
 */
#include "tools/vsdbuild/vsd_reader.h"

#include <algorithm>

namespace tovi::vsd {

// Makes no bounds check of its own: the caller must know that four bytes remain at `at`.
uint32_t DictionaryReader::U32(size_t at) const {
    const auto& b = *bytes_;
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

uint16_t DictionaryReader::Deemphasis() const {
    return static_cast<uint16_t>((*bytes_)[kDeemphasisOffset] | (*bytes_)[kDeemphasisOffset + 1]
                                                                    << 8);
}

Result<DictionaryReader> DictionaryReader::Parse(const std::vector<uint8_t>& image) {
    using Made = Result<DictionaryReader>;
    DictionaryReader r;
    r.bytes_ = &image;
    if (image.size() < kHeaderSize) return Made::Fail("shorter than the header");
    const size_t size = image.size() - kHeaderSize;
    auto sectionAt = [&](uint32_t field) { return size_t{r.U32(field)}; };
    const size_t indexAt = sectionAt(kIndexTablesOffset), unitsAt = sectionAt(kUnitTableOffset),
                 unitsSize = r.U32(kUnitTableSizeOffset), ampAt = sectionAt(kAmplitudeTableOffset),
                 ampSize = r.U32(kAmplitudeTableSizeOffset);
    r.marksAt_ = kHeaderSize + sectionAt(kPitchMarksOffset);
    r.marksSize_ = r.U32(kPitchMarksSizeOffset);
    r.waveAt_ = kHeaderSize + sectionAt(kWaveDataOffset);
    r.rateHz_ = r.U32(kSampleRateOffset);
    if (indexAt > unitsAt || unitsAt + unitsSize > size || ampAt + ampSize > size ||
        r.marksAt_ + r.marksSize_ > image.size() || r.waveAt_ > image.size()) {
        return Made::Fail("a section lies outside the file");
    }
    // The index section has no size field; its length is the gap up to the unit table, so indexAt
    // must not exceed unitsAt.
    auto index = IndexReader::Parse(image.data() + kHeaderSize + indexAt, unitsAt - indexAt);
    if (!index.ok()) return index.error();
    r.index_ = index.value();

    const uint8_t* units = image.data() + kHeaderSize + unitsAt;
    const uint8_t* amps = image.data() + kHeaderSize + ampAt;
    size_t u = 0, a = 0;
    // Both tables repeat the entry count in front of each unit, so u and a must move in step; a
    // differing count means that they no longer describe the same unit.
    while (u < unitsSize) {
        const uint32_t count = units[u++];
        if (u + count * kUnitEntrySize > unitsSize || a + 1 + 2 * count > ampSize ||
            amps[a] != count) {
            return Made::Fail("unit and amplitude tables disagree");
        }
        ++a;
        r.phonemes_.emplace_back();
        r.markOffsets_.emplace_back();
        r.amplitudes_.emplace_back();
        for (uint32_t e = 0; e < count; ++e, u += kUnitEntrySize, a += 2) {
            // The entry's fourth byte is shared: its low two bits are offset bits 24-25, its upper
            // six the phoneme index. A byte of 25 gives offset bit 24 and phoneme 6 + 54 = 60.
            r.markOffsets_.back().push_back(units[u] | units[u + 1] << 8 | units[u + 2] << 16 |
                                            (units[u + 3] & 3u) << 24);
            r.phonemes_.back().push_back(
                static_cast<uint8_t>((units[u + 3] >> 2) + kFirstPhonemeId));
            r.amplitudes_.back().push_back(static_cast<uint16_t>(amps[a] | amps[a + 1] << 8));
        }
    }
    return r;
}

// A record cut off by the section's end is dropped and ends the chain, but the marks before it are
// still returned. An unknown unit or entry throws from at().
std::vector<StoredMark> DictionaryReader::Marks(uint32_t unit, uint32_t entry) const {
    std::vector<StoredMark> marks;
    size_t at = markOffsets_.at(unit).at(entry);
    const uint8_t* base = bytes_->data() + marksAt_;
    auto s16 = [&](size_t p) { return static_cast<int16_t>(base[p] | base[p + 1] << 8); };
    while (at + 4 <= marksSize_) {
        const uint32_t w = U32(marksAt_ + at);
        at += 4;
        StoredMark m;
        m.type = static_cast<MarkType>((w >> kMarkTypeShift) & kMarkTypeMask);
        m.value = w & kMarkValueMask;
        size_t lengths = 0;
        if (m.type == MarkType::kBurst || m.type == MarkType::kUnvoiced) lengths = 1;
        if (m.type == MarkType::kVoiced) {
            if (at >= marksSize_) break;
            // The count is a signed byte; a negative one is taken as 0, as it would otherwise
            // become a huge size_t.
            lengths = static_cast<size_t>(std::max<int>(0, static_cast<int8_t>(base[at++])));
        }
        if (at + 2 * lengths > marksSize_) break;
        for (size_t i = 0; i < lengths; ++i, at += 2) m.lengths.push_back(s16(at));
        marks.push_back(std::move(m));
        if (!(w & kMarkMoreBit)) break;
    }
    return marks;
}

}  // namespace tovi::vsd
