// The wave dictionary (".vsd"): a read-only mapping of the file, validated
// once when it is opened, with readers for its units, pitch marks,
// amplitudes and samples. Layout: engine/dictionary_format.h.
//
// Every offset and size in the file is checked against the mapping when the
// dictionary is opened (a file that fails is refused as a whole), and every
// reader checks its arguments again, so no call reads outside the mapping.
//
// Threads: Open and Close belong to the thread that builds the engine. The
// readers are const and lock-free: the mapping is shared, read-only data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/allocation.h"
#include "engine/dictionary_format.h"

namespace tovi {

// One pitch mark: the wave-data segment [start, start + first + second)
// with its centre (the pitch instant of a voiced period) `first` samples in.
struct PitchMark {
    int32_t start = 0;   // sample index in the wave data
    int16_t first = 0;   // samples before the centre
    int16_t second = 0;  // samples from the centre on
    char letter = 'W';   // 'W' voiced period, 'S' unvoiced, 'P' burst, 'Q' closure
};
using PitchMarkList = EngineVector<PitchMark>;

// The process-wide registry of mapped dictionary files: opens of one full
// path share one read-only mapping, released when its last user unmaps it.
// Full paths are lexical (absolute, normalised; symlinks are not resolved).
// Thread-safe: one lock serialises MapFile and UnmapFile.
class MappedFileRegistry {
  public:
    static MappedFileRegistry& Instance();

    // The mapped bytes of `path` and their size, or {nullptr, 0} when the
    // file cannot be opened, is empty or cannot be mapped.
    std::pair<const uint8_t*, size_t> MapFile(const std::string& path);
    // Drops one reference to the mapping of `path`; false when none exists.
    bool UnmapFile(const std::string& path);
    // Number of distinct files mapped now (for diagnostics and tests).
    size_t MappedCount() const;
    // References held on the mapping of `path` (0 when it is not mapped).
    int ReferenceCount(const std::string& path) const;

  private:
    struct MappedFile {
        std::string fullPath;
        int references = 0;
        void* view = nullptr;
        size_t size = 0;
    };
    static std::string FullPath(const std::string& path);

    mutable std::mutex mutex_;
    std::vector<MappedFile> files_;  // guarded by mutex_
};

// The index tables, copied out of the file (LoadIndexTables).
struct IndexTables {
    uint16_t leftRows = 0;               // n
    uint16_t consonantRows = 0;          // m
    uint16_t split = 0;                  // first list whose stored end carries kSplitOffset
    EngineVector<uint16_t> left;         // leftRows x 41
    EngineVector<uint16_t> consonant;    // consonantRows x 7
    EngineVector<uint16_t> ends;         // K stored list ends
    EngineVector<uint16_t> unitNumbers;  // N
    EngineVector<uint8_t> entryNumbers;  // N

    uint32_t ListCount() const { return static_cast<uint32_t>(ends.size()); }
    // True end (exclusive) of list k in the unit-number array.
    uint32_t TrueEnd(uint32_t k) const { return ends[k] + (k >= split ? vsd::kSplitOffset : 0u); }
    // [begin, end) of list k in unitNumbers / entryNumbers.
    std::pair<uint32_t, uint32_t> ListRange(uint32_t k) const {
        return {k == 0 ? 0u : TrueEnd(k - 1), TrueEnd(k)};
    }
    uint16_t Left(uint32_t row, uint32_t column) const {
        return left[row * vsd::kLeftColumns + column];
    }
    uint16_t Consonant(uint32_t row, uint32_t column) const {
        return consonant[row * vsd::kConsonantColumns + column];
    }
};

// A unit entry as the unit table stores it.
struct UnitEntryData {
    uint32_t pitchMarkOffset = 0;  // bytes into the pitch-mark section
    uint8_t phonemeId = 0;         // 54..94
};

// The outcome of VoiceDictionary::Open.
struct DictionaryOpenResult {
    enum class Status { kOk, kUnusable, kOutOfMemory };
    Status status = Status::kOk;
    std::string problem;  // one line saying what is wrong; empty when ok

    bool ok() const { return status == Status::kOk; }
    explicit operator bool() const { return ok(); }
};

class VoiceDictionary {
  public:
    static constexpr size_t kPhonemeRowBytes = vsd::kMaxEntriesPerUnit;

    VoiceDictionary() = default;
    VoiceDictionary(const VoiceDictionary&) = delete;
    VoiceDictionary& operator=(const VoiceDictionary&) = delete;
    virtual ~VoiceDictionary();

    // Maps the file through the registry and validates it. On failure
    // nothing stays mapped and the result says why.
    DictionaryOpenResult Open(const std::string& path);
    // Releases the mapping (one reference) and forgets everything.
    void Close();
    bool IsOpen() const { return header_ != nullptr; }

    // Header fields.
    const uint8_t* Header() const { return header_; }
    size_t FileBytes() const { return fileBytes_; }
    uint8_t VoiceMode() const { return header_[vsd::kFlagsOffset] & vsd::kVoiceModeMask; }
    uint32_t SampleRateHz() const { return sampleRateHz_; }
    vsd::SampleEncoding Encoding() const { return encoding_; }
    uint16_t DeemphasisCoefficient() const { return deemphasis_; }  // scale 1/65536
    const double* RateValues() const { return rateValues_; }        // 5 values
    uint32_t DecodeBufferBytes() const { return decodeBufferBytes_; }
    uint32_t SectionOffset(uint32_t headerField) const;  // absolute file offset
    uint32_t UnitTableBytes() const { return unitTableBytes_; }
    uint32_t AmplitudeTableBytes() const { return amplitudeTableBytes_; }
    uint32_t PitchMarkBytes() const { return pitchMarkBytes_; }
    uint32_t WaveDataBytes() const { return waveDataBytes_; }
    // Samples in the wave data as ReadSamples counts them.
    uint32_t WaveSampleCount() const;

    // Units, in file order.
    uint32_t UnitCount() const { return static_cast<uint32_t>(unitOffsets_.size()); }
    uint32_t EntryCount(uint32_t unit) const;  // 0 for a unit number out of range
    std::optional<UnitEntryData> UnitEntry(uint32_t unit, uint32_t entry) const;

    // Copies the index tables; false when the file has no lists (K = 0) or
    // memory runs out (`out` then holds nothing).
    bool LoadIndexTables(IndexTables& out) const;

    // Writes the phoneme IDs of unit u's entries into row u of `rows`
    // (kPhonemeRowBytes per row, entry i at column i) for u < rowCount.
    // Returns the number of units written.
    int FillUnitPhonemes(uint8_t* rows, size_t rowCount) const;

    // Decodes the pitch-mark chain at `offset` into `out` (replacing its
    // contents). False when the chain leaves the section or is malformed.
    bool ReadPitchMarks(uint32_t offset, PitchMarkList& out) const;

    // The measured amplitude of an entry; nullopt out of range.
    std::optional<uint16_t> GetEntryAmplitude(uint32_t unit, uint32_t entry) const;

    // Writes byteCount / 2 samples from sample byteOffset / 2 of the wave
    // data (offsets and counts in 16-bit terms whatever the encoding),
    // decoding mu-law encodings. False, writing nothing, when the range
    // leaves the wave data.
    bool ReadSamples(uint32_t byteOffset, uint32_t byteCount, int16_t* destination) const;

  private:
    bool Validate(std::string& problem);
    bool ValidateIndexTables(std::string& problem) const;
    bool ValidatePitchMarks(std::string& problem) const;
    void Reset();

    std::string path_;
    const uint8_t* header_ = nullptr;
    size_t fileBytes_ = 0;
    uint32_t sampleRateHz_ = 0;
    vsd::SampleEncoding encoding_ = vsd::SampleEncoding::kLinear16;
    uint16_t deemphasis_ = 0;
    double rateValues_[vsd::kRateValueCount] = {};
    uint32_t decodeBufferBytes_ = 0;

    const uint8_t* indexTables_ = nullptr;
    size_t indexTablesBytes_ = 0;  // mapped bytes from the section's start
    const uint8_t* unitTable_ = nullptr;
    uint32_t unitTableBytes_ = 0;
    const uint8_t* amplitudeTable_ = nullptr;
    uint32_t amplitudeTableBytes_ = 0;
    const uint8_t* pitchMarks_ = nullptr;
    uint32_t pitchMarkBytes_ = 0;
    const uint8_t* waveData_ = nullptr;
    uint32_t waveDataBytes_ = 0;

    std::vector<uint32_t> unitOffsets_;       // byte offset of each unit in the unit table
    std::vector<uint32_t> amplitudeOffsets_;  // byte offset of each unit in the amplitude table
};

// G.711 mu-law byte to linear 16-bit.
int16_t MuLawToLinear(uint8_t code);

}  // namespace tovi
