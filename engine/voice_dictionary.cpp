/*
 * Maps a voice dictionary read-only, checks its structure once, and then serves phonemes, pitch
 * marks, amplitudes and samples from the mapping. Open sets the section pointers and unit offsets
 * through Validate, and the readers rely on those checks instead of repeating them. Mappings are
 * shared through one registry that counts references per full path under a mutex, so two
 * dictionaries on the same path use one view. Pointers into the view hold until Close gives the
 * reference back and clears the fields. Table values are little-endian and are put together byte
 * by byte, so sections need no alignment.
 */
#include "engine/voice_dictionary.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <new>

namespace tovi {
namespace {

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The lowest and highest sample rate an engine can work at; the format has
// no limit, but a rate of 0 would divide by zero downstream.
constexpr uint32_t kMinSampleRateHz = 1000;
constexpr uint32_t kMaxSampleRateHz = 192000;

// Largest closure length whose halves fit the signed 16-bit mark lengths.
constexpr uint32_t kMaxClosureSamples = 65534;

}  // namespace

// Decodes one G.711 mu-law byte. The code is stored inverted; after inversion bit 7 is the sign,
// bits 4 to 6 the exponent and the low four bits the mantissa. The bias 0x84 goes in before the
// shift and comes off after it, so 0xFF decodes to 0 and 0x00 to -32124, which still fits 16 bits.
int16_t MuLawToLinear(uint8_t code) {
    const uint8_t u = static_cast<uint8_t>(~code);
    const int exponent = (u >> 4) & 0x07;
    const int mantissa = u & 0x0F;
    const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
    return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

// ---- MappedFileRegistry ----------------------------------------------------------

MappedFileRegistry& MappedFileRegistry::Instance() {
    // C++ initializes a function-local static once even when threads race here, so this needs no
    // lock.
    static MappedFileRegistry registry;
    return registry;
}

// Builds the registry key. The path is made absolute and its "." and ".." parts are folded as
// text, so different spellings share one entry. Symbolic links are not resolved: two link names of
// the same file count as two files. If the absolute path cannot be formed, the path serves as
// given.
std::string MappedFileRegistry::FullPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error) return path;
    return full.lexically_normal().string();
}

// Each success adds one reference, which the caller gives back with one UnmapFile on the same
// path. The lock is held from the lookup to the push, so two threads cannot both map the same new
// path. A path already listed is not opened again, so a file replaced on disk is not noticed until
// the last reference has gone.
std::pair<const uint8_t*, size_t> MappedFileRegistry::MapFile(const std::string& path) {
    if (path.empty()) return {nullptr, 0};
    const std::string full = FullPath(path);
    std::lock_guard<std::mutex> lock(mutex_);
    for (MappedFile& file : files_) {
        if (file.fullPath == full) {
            ++file.references;
            return {static_cast<const uint8_t*>(file.view), file.size};
        }
    }
    // Non-blocking so that a FIFO is refused below instead of waiting for a writer.
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {nullptr, 0};
    struct stat info {};
    // An empty file is refused here because mmap fails for a length of zero.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        return {nullptr, 0};
    }
    const size_t size = static_cast<size_t>(info.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);  // the mapping keeps the file
    if (view == MAP_FAILED) return {nullptr, 0};
    ::madvise(view, size, MADV_RANDOM);
    // Until the list holds the view nothing else would unmap it, so a failed push has to undo the
    // mapping itself.
    try {
        files_.push_back(MappedFile{full, 1, view, size});
    } catch (const std::bad_alloc&) {
        ::munmap(view, size);
        return {nullptr, 0};
    }
    return {static_cast<const uint8_t*>(view), size};
}

// Gives back one reference. The view goes away with the last one, and pointers into it are invalid
// from then on. Erasing invalidates the iterator, which is why the loop is left right after a
// match. False means that the path is not registered.
bool MappedFileRegistry::UnmapFile(const std::string& path) {
    const std::string full = FullPath(path);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        if (it->fullPath != full) continue;
        if (--it->references == 0) {
            ::munmap(it->view, it->size);
            files_.erase(it);
        }
        return true;
    }
    return false;
}

size_t MappedFileRegistry::MappedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.size();
}

int MappedFileRegistry::ReferenceCount(const std::string& path) const {
    const std::string full = FullPath(path);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const MappedFile& file : files_) {
        if (file.fullPath == full) return file.references;
    }
    return 0;
}

// ---- VoiceDictionary ------------------------------------------------------------------

VoiceDictionary::~VoiceDictionary() {
    Close();
}

// Restores the closed state without telling the registry. Calling it while header_ is still set
// would lose the reference, so Close unmaps first.
void VoiceDictionary::Reset() {
    header_ = nullptr;
    fileBytes_ = 0;
    sampleRateHz_ = 0;
    encoding_ = vsd::SampleEncoding::kLinear16;
    deemphasis_ = 0;
    std::fill(std::begin(rateValues_), std::end(rateValues_), 0.0);
    decodeBufferBytes_ = 0;
    indexTables_ = unitTable_ = amplitudeTable_ = pitchMarks_ = waveData_ = nullptr;
    indexTablesBytes_ = 0;
    unitTableBytes_ = amplitudeTableBytes_ = pitchMarkBytes_ = waveDataBytes_ = 0;
    unitOffsets_.clear();
    amplitudeOffsets_.clear();
}

// Closes the current file, then maps and validates the new one. path_ and header_ are set before
// Validate runs, so that a failure there can go through Close, which finds the reference by these
// two. Growing the offset vectors or building a message may throw; that becomes kOutOfMemory, and
// the view is still released.
DictionaryOpenResult VoiceDictionary::Open(const std::string& path) {
    using Status = DictionaryOpenResult::Status;
    Close();
    auto [view, size] = MappedFileRegistry::Instance().MapFile(path);
    if (view == nullptr) return {Status::kUnusable, "cannot open or map " + path};
    path_ = path;
    header_ = view;
    fileBytes_ = size;
    DictionaryOpenResult result;
    try {
        if (!Validate(result.problem)) result.status = Status::kUnusable;
    } catch (const std::bad_alloc&) {
        result = {Status::kOutOfMemory, "out of memory"};
    }
    if (!result.ok()) Close();
    return result;
}

// header_ tells whether a reference is held, so a second call, or one after a failed mapping,
// unmaps nothing. UnmapFile needs path_, which is therefore cleared afterwards.
void VoiceDictionary::Close() {
    if (header_ != nullptr) MappedFileRegistry::Instance().UnmapFile(path_);
    path_.clear();
    Reset();
}

uint32_t VoiceDictionary::SectionOffset(uint32_t headerField) const {
    return vsd::kHeaderSize + Get32(header_ + headerField);
}

// Linear samples take two bytes, and an odd last byte is dropped; the mu-law encodings take one.
// The result depends on encoding_ and waveDataBytes_, so both must be set before the pitch marks
// are validated.
uint32_t VoiceDictionary::WaveSampleCount() const {
    return encoding_ == vsd::SampleEncoding::kLinear16 ? waveDataBytes_ / 2 : waveDataBytes_;
}

// Works in order of dependency: file length before any header field, header before sections, unit
// table before the tables that refer to units. On false, problem holds the reason and the fields
// are partly filled; Open then clears them through Close.
bool VoiceDictionary::Validate(std::string& problem) {
    const uint8_t* h = header_;
    if (fileBytes_ < vsd::kHeaderSize) {
        problem = "file is shorter than its 256-byte header";
        return false;
    }
    if (h[vsd::kFormatMarkOffset] != vsd::kFormatMark) {
        problem = "not a voice dictionary (format mark is not 0x80)";
        return false;
    }
    if (!(h[vsd::kFlagsOffset] & vsd::kFlagsRequiredBit)) {
        problem = "flags byte lacks bit 7";
        return false;
    }
    if (h[vsd::kKindOffset] != vsd::kKind) {
        problem = "kind byte is " + std::to_string(h[vsd::kKindOffset]) + ", not 3";
        return false;
    }
    if (h[vsd::kRevisionOffset] < vsd::kMinRevision) {
        problem = "revision " + std::to_string(h[vsd::kRevisionOffset]) + " is older than 2";
        return false;
    }
    if (h[vsd::kLayoutMark1Offset] != vsd::kLayoutMark1 ||
        h[vsd::kLayoutMark2Offset] != vsd::kLayoutMark2) {
        problem = "layout marks are not 2 and 5";
        return false;
    }
    const uint8_t encoding = h[vsd::kEncodingOffset];
    if (encoding != 0 && encoding != 1 && encoding != 3) {
        problem = "sample encoding " + std::to_string(encoding) + " is not 0, 1 or 3";
        return false;
    }
    encoding_ = static_cast<vsd::SampleEncoding>(encoding);
    sampleRateHz_ = Get32(h + vsd::kSampleRateOffset);
    if (sampleRateHz_ < kMinSampleRateHz || sampleRateHz_ > kMaxSampleRateHz) {
        problem = "sample rate " + std::to_string(sampleRateHz_) + " Hz is out of range";
        return false;
    }
    for (uint32_t i = 0; i < vsd::kRateValueCount; ++i) {
        // Unsigned fixed point with six fraction bits: a stored 96 becomes 1.5.
        rateValues_[i] = Get16(h + vsd::kRateValuesOffset + 2 * i) / 64.0;
    }
    deemphasis_ = Get16(h + vsd::kDeemphasisOffset);
    decodeBufferBytes_ = Get32(h + vsd::kDecodeBufferSizeOffset);

    // Sections: every offset and size must stay inside the file.
    const uint64_t fileBytes = fileBytes_;
    // Turns a header field, an offset counted from the end of the header, into a pointer, or
    // returns null with the reason in problem. The sum is 64-bit so that a large offset cannot
    // wrap, and begin is compared first so that the subtraction cannot either. In a 1000-byte file
    // an offset of 700 begins at 956 and leaves 44 bytes.
    auto section = [&](uint32_t offsetField, uint64_t bytes, const char* name) -> const uint8_t* {
        const uint64_t begin = uint64_t{vsd::kHeaderSize} + Get32(h + offsetField);
        if (begin > fileBytes || bytes > fileBytes - begin) {
            problem = std::string(name) + " lies outside the file";
            return nullptr;
        }
        return h + begin;
    };
    unitTableBytes_ = Get32(h + vsd::kUnitTableSizeOffset);
    amplitudeTableBytes_ = Get32(h + vsd::kAmplitudeTableSizeOffset);
    pitchMarkBytes_ = Get32(h + vsd::kPitchMarksSizeOffset);
    if (!(unitTable_ = section(vsd::kUnitTableOffset, unitTableBytes_, "unit table"))) return false;
    if (!(amplitudeTable_ =
              section(vsd::kAmplitudeTableOffset, amplitudeTableBytes_, "amplitude table")))
        return false;
    if (!(pitchMarks_ = section(vsd::kPitchMarksOffset, pitchMarkBytes_, "pitch-mark section")))
        return false;
    // With a size of 0 just the start is checked. The wave data is taken to run to the end of the
    // file, capped at what 32 bits can count.
    if (!(waveData_ = section(vsd::kWaveDataOffset, 0, "wave data"))) return false;
    waveDataBytes_ =
        static_cast<uint32_t>(std::min<uint64_t>(fileBytes - (waveData_ - h), UINT32_MAX));
    // This section is also taken to reach the end of the file; ValidateIndexTables finds its real
    // extent from the counts stored inside it.
    if (!(indexTables_ = section(vsd::kIndexTablesOffset, 0, "index tables"))) return false;
    indexTablesBytes_ = fileBytes - (indexTables_ - h);

    // Unit table: a walk of whole units that ends exactly at the table's size.
    for (uint32_t pos = 0; pos < unitTableBytes_;) {
        // A unit is a count byte followed by that many entries. A count of 0 is accepted and still
        // uses up a unit number. Since next may not pass the table size, the walk can end nowhere
        // but exactly at it.
        const uint32_t count = unitTable_[pos];
        const uint64_t next = uint64_t{pos} + 1 + uint64_t{count} * vsd::kUnitEntrySize;
        if (next > unitTableBytes_) {
            problem = "unit " + std::to_string(unitOffsets_.size()) + " runs past the unit table";
            return false;
        }
        if (count > vsd::kMaxEntriesPerUnit) {
            problem = "unit " + std::to_string(unitOffsets_.size()) + " has more than 388 entries";
            return false;
        }
        for (uint32_t e = 0; e < count; ++e) {
            // The upper six bits of an entry's fourth byte are the phoneme index; the lower two
            // belong to the pitch-mark offset.
            const uint8_t index = unitTable_[pos + 1 + e * vsd::kUnitEntrySize + 3] >> 2;
            if (index >= vsd::kPhonemeCount) {
                problem = "unit " + std::to_string(unitOffsets_.size()) + " names phoneme index " +
                          std::to_string(index);
                return false;
            }
        }
        // Tested before the push, so exactly kMaxUnits units pass and one more fails.
        if (unitOffsets_.size() == vsd::kMaxUnits) {
            problem = "more than 1024 units";
            return false;
        }
        unitOffsets_.push_back(pos);
        pos = static_cast<uint32_t>(next);
    }

    // Amplitude table: one value for every unit entry, in the same order.
    uint32_t pos = 0;
    // Each unit repeats its count byte here, followed by 16-bit values, so a unit of 3 entries
    // takes 7 bytes. Walking in step with the unit table proves that both agree, which lets
    // GetEntryAmplitude use the same unit and entry numbers. The position is tested before the
    // count byte is read. Bytes left after the last unit are accepted.
    for (uint32_t u = 0; u < unitOffsets_.size(); ++u) {
        const uint32_t count = unitTable_[unitOffsets_[u]];
        if (pos >= amplitudeTableBytes_ || amplitudeTable_[pos] != count ||
            uint64_t{pos} + 1 + 2ull * count > amplitudeTableBytes_) {
            problem = "amplitude table does not match unit " + std::to_string(u);
            return false;
        }
        amplitudeOffsets_.push_back(pos);
        pos += 1 + 2 * count;
    }

    // Both checks look units up through unitOffsets_, so they must come after the walk. The second
    // is skipped if the first fails, which keeps the first reason in problem.
    return ValidateIndexTables(problem) && ValidatePitchMarks(problem);
}

// The layout is: row counts n and m, the left table, the consonant table, list count k and split,
// k list ends, the member total, the unit numbers as 16-bit values, and the entry numbers as
// bytes. LoadIndexTables walks the same layout without testing bounds, so a change to one must be
// made in the other.
bool VoiceDictionary::ValidateIndexTables(std::string& problem) const {
    const uint8_t* p = indexTables_;
    const uint64_t avail = indexTablesBytes_;
    uint64_t pos = 0;
    // Holds only while pos is at most avail; beyond that the unsigned difference would wrap and
    // let anything through.
    auto need = [&](uint64_t bytes) {
        if (bytes > avail - pos) {
            problem = "index tables run past the end of the file";
            return false;
        }
        return true;
    };
    if (!need(4)) return false;
    const uint32_t n = Get16(p), m = Get16(p + 2);
    pos = 4;
    if (n * 41u > vsd::kMaxTableEntries || m * 7u > vsd::kMaxTableEntries) {
        problem = "index tables have too many rows";
        return false;
    }
    if (n < vsd::kLeftDirectRows || m < vsd::kConsonantDirectRows) {
        problem = "index tables lack the rows of the phonemes themselves";
        return false;
    }
    const uint64_t leftAt = pos;
    const uint64_t consonantAt = leftAt + 2ull * n * vsd::kLeftColumns;
    pos = consonantAt + 2ull * m * vsd::kConsonantColumns;
    // Compared directly because pos has already moved past both tables and may lie beyond avail,
    // where need would give a wrong answer.
    if (pos > avail) {
        problem = "index tables run past the end of the file";
        return false;
    }
    if (!need(4)) return false;
    const uint32_t k = Get16(p + pos), split = Get16(p + pos + 2);
    pos += 4;
    if (!need(2ull * k)) return false;
    const uint64_t endsAt = pos;
    pos += 2ull * k;
    if (!need(4)) return false;
    const uint64_t total = Get32(p + pos);
    pos += 4;
    if (!need(3 * total)) return false;
    const uint8_t* units = p + pos;
    const uint8_t* entries = units + 2 * total;

    // The kind bits decide what the value indexes: a unit list for a leaf, a row of the left or of
    // the consonant table for a link. The value is compared with the size of that target; the
    // remaining kind is accepted with any value.
    auto checkEntry = [&](uint16_t entry) {
        const uint32_t value = entry & vsd::kEntryValueMask;
        switch (entry & vsd::kEntryKindMask) {
            case vsd::kEntryLeaf:
                return value < k;
            case vsd::kEntryLinkLeft:
                return value < n;
            case vsd::kEntryLinkConsonant:
                return value < m;
            default:
                return true;
        }
    };
    for (uint64_t i = 0; i < uint64_t{n} * vsd::kLeftColumns + uint64_t{m} * vsd::kConsonantColumns;
         ++i) {
        if (!checkEntry(Get16(p + leftAt + 2 * i))) {
            problem = "index table entry " + std::to_string(i) + " points outside the tables";
            return false;
        }
    }
    uint64_t previousEnd = 0;
    for (uint32_t list = 0; list < k; ++list) {
        // The ends are running totals: a list begins where the one before it ended. Ends of 3, 3
        // and 8 mean lists of 3, 0 and 5 members, so equal ends are valid and falling ones are
        // not. From list split on, kSplitOffset is added, which lets the totals outgrow their
        // 16-bit storage.
        const uint64_t end =
            Get16(p + endsAt + 2 * list) + (list >= split ? vsd::kSplitOffset : 0u);
        if (end < previousEnd || end > total) {
            problem = "unit list " + std::to_string(list) + " has a bad end";
            return false;
        }
        previousEnd = end;
    }
    for (uint64_t j = 0; j < total; ++j) {
        const uint32_t unit = Get16(units + 2 * j);
        // No entry number is below a count of 0, so a member that names an empty unit is refused
        // as well.
        if (unit >= unitOffsets_.size() || entries[j] >= EntryCount(unit)) {
            problem = "unit list member " + std::to_string(j) + " names no unit entry";
            return false;
        }
    }
    return true;
}

// Decodes the chain of each unit entry with ReadPitchMarks, the same function that serves later
// reads, so an entry's offset that passes here decodes again afterwards. An empty result counts as
// broken too; a lone voiced record with fewer than two lengths gives one.
bool VoiceDictionary::ValidatePitchMarks(std::string& problem) const {
    PitchMarkList marks;
    const uint64_t samples = WaveSampleCount();
    for (uint32_t u = 0; u < unitOffsets_.size(); ++u) {
        for (uint32_t e = 0; e < EntryCount(u); ++e) {
            const auto entry = UnitEntry(u, e);
            if (!ReadPitchMarks(entry->pitchMarkOffset, marks) || marks.empty()) {
                problem = "unit " + std::to_string(u) + " entry " + std::to_string(e) +
                          " has a broken pitch-mark chain";
                return false;
            }
            for (const PitchMark& mark : marks) {
                if (mark.letter == 'Q') continue;  // a closure reads no samples of its own
                // A mark covers first + second samples from start and may end exactly at the last
                // sample: start 100 with 80 and 82 needs 262 samples. ReadPitchMarks yields no
                // negative lengths, so the sign of start is the one to test before the casts.
                if (mark.start < 0 ||
                    uint64_t(mark.start) + uint64_t(mark.first) + uint64_t(mark.second) > samples) {
                    problem = "unit " + std::to_string(u) + " entry " + std::to_string(e) +
                              " has a pitch mark outside the wave data";
                    return false;
                }
            }
        }
    }
    return true;
}

// An unknown unit counts as having 0 entries, so a single test of entry against this result covers
// both numbers.
uint32_t VoiceDictionary::EntryCount(uint32_t unit) const {
    return unit < unitOffsets_.size() ? unitTable_[unitOffsets_[unit]] : 0;
}

// Unpacks the entry's four bytes: three bytes and the low two bits of the fourth form a 26-bit
// pitch-mark offset, the other six bits the phoneme index. Bytes 10 02 00 05 (hex) give offset
// 0x1000210 and index 1, which is then added to kFirstPhonemeId.
std::optional<UnitEntryData> VoiceDictionary::UnitEntry(uint32_t unit, uint32_t entry) const {
    if (entry >= EntryCount(unit)) return std::nullopt;
    const uint8_t* b = unitTable_ + unitOffsets_[unit] + 1 + entry * vsd::kUnitEntrySize;
    UnitEntryData data;
    data.pitchMarkOffset = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3] & 3u} << 24);
    data.phonemeId = static_cast<uint8_t>(vsd::kFirstPhonemeId + (b[3] >> 2));
    return data;
}

// Copies the tables out of the mapping in host byte order, relying on the bounds checked at Open.
// On false, out is left empty: the dictionary is closed, has no lists, or memory ran out. The ends
// are copied as stored, so whoever reads them has to add kSplitOffset from list out.split on.
bool VoiceDictionary::LoadIndexTables(IndexTables& out) const {
    out = IndexTables{};
    if (!IsOpen()) return false;
    const uint8_t* p = indexTables_;
    try {
        out.leftRows = Get16(p);
        out.consonantRows = Get16(p + 2);
        size_t pos = 4;
        out.left.resize(size_t{out.leftRows} * vsd::kLeftColumns);
        for (uint16_t& v : out.left) v = Get16(p + pos), pos += 2;
        out.consonant.resize(size_t{out.consonantRows} * vsd::kConsonantColumns);
        for (uint16_t& v : out.consonant) v = Get16(p + pos), pos += 2;
        const uint16_t k = Get16(p + pos);
        out.split = Get16(p + pos + 2);
        pos += 4;
        if (k == 0) {
            out = IndexTables{};
            return false;
        }
        out.ends.resize(k);
        for (uint16_t& v : out.ends) v = Get16(p + pos), pos += 2;
        const uint32_t total = Get32(p + pos);
        pos += 4;
        out.unitNumbers.resize(total);
        for (uint16_t& v : out.unitNumbers) v = Get16(p + pos), pos += 2;
        out.entryNumbers.assign(p + pos, p + pos + total);
    } catch (const std::bad_alloc&) {
        out = IndexTables{};
        return false;
    }
    return true;
}

// Fills one row per unit for as many units as both the dictionary and the caller's array have, and
// returns that number; later rows stay untouched. Bytes after a unit's last entry are 0. The inner
// loop does not test the row width, so kPhonemeRowBytes must cover the largest entry count.
int VoiceDictionary::FillUnitPhonemes(uint8_t* rows, size_t rowCount) const {
    const uint32_t units = std::min<size_t>(UnitCount(), rowCount);
    for (uint32_t u = 0; u < units; ++u) {
        uint8_t* row = rows + size_t{u} * kPhonemeRowBytes;
        std::memset(row, 0, kPhonemeRowBytes);
        for (uint32_t e = 0; e < EntryCount(u); ++e) row[e] = UnitEntry(u, e)->phonemeId;
    }
    return static_cast<int>(units);
}

// Decodes the chain of records starting at a byte offset in the pitch-mark section. Each record
// opens with a 32-bit word holding type, value and a "more" bit, and the type decides how many
// bytes follow. The chain ends at a word without that bit, or quietly where the section ends.
// False means a cut-off record or a bad length; out may then hold the marks decoded so far.
bool VoiceDictionary::ReadPitchMarks(uint32_t offset, PitchMarkList& out) const {
    out.clear();
    if (!IsOpen()) return false;
    const uint8_t* section = pitchMarks_;
    const uint64_t size = pitchMarkBytes_;
    uint64_t pos = offset;
    while (true) {
        if (pos + 4 > size) return false;
        const uint32_t word = Get32(section + pos);
        const auto type =
            static_cast<vsd::MarkType>((word >> vsd::kMarkTypeShift) & vsd::kMarkTypeMask);
        const int32_t v = static_cast<int32_t>(word & vsd::kMarkValueMask);
        uint64_t recordBytes = 4;
        switch (type) {
            // The value is a length, not a position. It is split in two with the odd sample in the
            // second half: 101 becomes 50 and 51.
            case vsd::MarkType::kClosure: {
                if (uint32_t(v) > kMaxClosureSamples) return false;
                out.push_back(PitchMark{0, static_cast<int16_t>(v / 2),
                                        static_cast<int16_t>(v - v / 2), 'Q'});
                break;
            }
            // Here the value is the start sample, and a 16-bit length follows the word. It is
            // halved in the same way as a closure's.
            case vsd::MarkType::kBurst:
            case vsd::MarkType::kUnvoiced: {
                recordBytes = 6;
                if (pos + recordBytes > size) return false;
                const int16_t length = static_cast<int16_t>(Get16(section + pos + 4));
                if (length < 0) return false;
                out.push_back(PitchMark{v, static_cast<int16_t>(length / 2),
                                        static_cast<int16_t>(length - length / 2),
                                        type == vsd::MarkType::kBurst ? 'P' : 'S'});
                break;
            }
            // A count byte and that many 16-bit lengths follow. Neighbouring lengths pair up into
            // marks, and start advances by the first of each pair, so successive marks overlap by
            // one length. Start 1000 with lengths 80, 82 and 78 gives (1000, 80, 82) and (1080,
            // 82, 78). A count of 0 or 1 gives no mark.
            case vsd::MarkType::kVoiced: {
                if (pos + 5 > size) return false;
                const int8_t count = static_cast<int8_t>(section[pos + 4]);
                if (count < 0) return false;
                recordBytes = 5 + 2ull * count;
                if (pos + recordBytes > size) return false;
                int32_t start = v;
                for (int j = 0; j + 1 < count; ++j) {
                    const int16_t t0 = static_cast<int16_t>(Get16(section + pos + 5 + 2 * j));
                    const int16_t t1 = static_cast<int16_t>(Get16(section + pos + 7 + 2 * j));
                    if (t0 < 0 || t1 < 0) return false;
                    out.push_back(PitchMark{start, t0, t1, 'W'});
                    start += t0;
                }
                break;
            }
        }
        if (!(word & vsd::kMarkMoreBit)) break;
        pos += recordBytes;
        if (pos >= size) break;
    }
    // A closure record has no position, so one at the head is placed a full mark's span before its
    // successor: a next mark at 1000 with 80 and 82 puts it at 838. The result may be negative,
    // which ValidatePitchMarks accepts for 'Q'. Closures later in the chain keep start 0.
    if (out.size() >= 2 && out[0].letter == 'Q') {
        out[0].start = out[1].start - out[1].second - out[1].first;
    }
    return true;
}

std::optional<uint16_t> VoiceDictionary::GetEntryAmplitude(uint32_t unit, uint32_t entry) const {
    if (entry >= EntryCount(unit)) return std::nullopt;
    // The 1 skips the unit's count byte; the range test above has already covered an unknown unit.
    return Get16(amplitudeTable_ + amplitudeOffsets_[unit] + 1 + 2 * entry);
}

// Offset and count are in bytes of 16-bit samples whatever the encoding, so mu-law data is
// addressed as if already expanded. Offset 200 with count 100 means 50 samples from sample 100,
// which lies at byte 100 in mu-law data and at byte 200 in linear data. Odd values round down. The
// destination needs room for byteCount / 2 samples; a range past the end returns false and writes
// nothing.
bool VoiceDictionary::ReadSamples(uint32_t byteOffset, uint32_t byteCount,
                                  int16_t* destination) const {
    if (!IsOpen() || destination == nullptr) return false;
    const uint64_t first = byteOffset / 2;
    const uint64_t count = byteCount / 2;
    if (first + count > WaveSampleCount()) return false;
    switch (encoding_) {
        case vsd::SampleEncoding::kLinear16: {
            const uint8_t* src = waveData_ + 2 * first;
            // The stored samples are little-endian, so a host of the same order can copy them
            // unchanged. memcpy also copes with a section that starts at an odd address.
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(destination, src, 2 * count);
            } else {
                for (uint64_t i = 0; i < count; ++i)
                    destination[i] = static_cast<int16_t>(Get16(src + 2 * i));
            }
            break;
        }
        case vsd::SampleEncoding::kMuLaw:
            for (uint64_t i = 0; i < count; ++i)
                destination[i] = MuLawToLinear(waveData_[first + i]);
            break;
        case vsd::SampleEncoding::kMuLawSwapped:
            for (uint64_t i = 0; i < count; ++i) {
                const uint8_t b = waveData_[first + i];
                // The two halves of the byte are stored swapped and must be put back before
                // decoding: 0x1F becomes 0xF1.
                destination[i] = MuLawToLinear(static_cast<uint8_t>((b << 4) | (b >> 4)));
            }
            break;
    }
    return true;
}

}  // namespace tovi
