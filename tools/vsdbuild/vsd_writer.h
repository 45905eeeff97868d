// Writes a ".vsd" voice dictionary from an in-memory description of its
// recorded units. Used by the shipped dictionary's builder and by tests that
// need small dictionaries of each sample encoding.
//
// A unit is a stretch of recorded phonemes: its samples (linear 16-bit at the
// dictionary's rate) and one entry per phoneme. Every position in a unit's
// description counts samples from the start of that unit's own samples; the
// writer places the units one after another in the wave data and moves the
// positions accordingly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/dictionary_format.h"
#include "foundation/result.h"

namespace tovi::vsd {

// "Q": a closure (or pause) of lengthSamples samples; it has no position.
struct ClosureMark {
    uint32_t lengthSamples = 0;  // below 2^29
};
// "P": a burst of lengthSamples samples starting at startSample.
struct BurstMark {
    uint32_t startSample = 0;
    uint16_t lengthSamples = 0;  // 1..32767
};
// "S": an unvoiced stretch, laid out like a burst.
struct UnvoicedMark {
    uint32_t startSample = 0;
    uint16_t lengthSamples = 0;  // 1..32767
};
// "W": voiced periods between consecutive glottal epochs. n epochs give
// n - 2 pitch marks, centred on the inner epochs epochSamples[1..n-2]; two
// epochs give a record without marks. Strictly increasing, periods at most
// 32767 samples. Runs longer than one record holds are split by the writer.
struct VoicedMarks {
    std::vector<uint32_t> epochSamples;
};
using MarkRecord = std::variant<ClosureMark, BurstMark, UnvoicedMark, VoicedMarks>;

// One phoneme of a unit.
struct EntryDescription {
    uint8_t phonemeId = 54;             // 54..94
    std::vector<MarkRecord> marks;      // its pitch-mark chain, in order; at least one
    uint32_t startSample = 0;           // the phoneme's stretch [start, end) of the unit's
    uint32_t endSample = 0;             // samples, measured for the amplitude table
    std::optional<uint16_t> amplitude;  // overrides the measured RMS amplitude
};

struct UnitDescription {
    std::vector<int16_t> samples;           // at the dictionary's rate
    std::vector<EntryDescription> entries;  // 1..255
};

struct DictionaryDescription {
    uint32_t sampleRateHz = 16000;
    SampleEncoding encoding = SampleEncoding::kLinear16;
    // Scale 1/65536. With kMuLawSwapped the samples are pre-emphasised with
    // this coefficient before they are encoded, so that the engine's
    // de-emphasis restores them; the other encodings only record it.
    uint16_t deemphasis = 0;
    uint8_t voiceMode = 1;  // header flags bits 0-1; an engine is built only on 1 or 2
    uint8_t revision = 2;
    std::array<uint16_t, kRateValueCount> rateValues = {64, 64, 64, 64, 64};  // 1/64
    std::vector<UnitDescription> units;                                       // 1..1024
};

// Figures of a written dictionary, for the builder's log and checks.
struct DictionaryFigures {
    uint32_t unitCount = 0;
    uint32_t entryCount = 0;
    uint32_t listCount = 0;       // K
    uint32_t candidateCount = 0;  // N
    uint16_t split = 0;
    uint32_t waveSamples = 0;
    uint64_t fileBytes = 0;
};

struct DictionaryImage {
    std::vector<uint8_t> bytes;
    DictionaryFigures figures;
};

// The whole file in memory. Fails with one message naming the first fault of
// the description (unit and entry numbers count from 0).
Result<DictionaryImage> BuildDictionaryImage(const DictionaryDescription& description);

// Builds the image and writes it to `path` through a temporary file in the same
// folder that replaces `path` only once it is complete; on failure `path`
// keeps its previous content and no temporary file is left.
Result<DictionaryFigures> WriteDictionaryFile(const std::string& path,
                                              const DictionaryDescription& description);
// The same for an image built (and checked) beforehand; returns the bytes written.
Result<uint64_t> WriteImageFile(const std::string& path, const std::vector<uint8_t>& bytes);

// G.711 mu-law of one linear sample (magnitude limited to 32635, bias 132).
uint8_t EncodeMuLaw(int16_t sample);
// The stored byte of encoding 3: the mu-law byte with its two 4-bit halves swapped.
inline uint8_t SwapNibbles(uint8_t byte) {
    return static_cast<uint8_t>((byte << 4) | (byte >> 4));
}

}  // namespace tovi::vsd
