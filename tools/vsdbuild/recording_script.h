// The recording script of our voice dictionary: which phoneme strings are
// recorded as units, chosen so that the index tables hold a triple list for
// every context the vocal generator can put before the engine.
//
// What reaches the engine: a leading pause, then per note a mora (consonant +
// vowel, a lone vowel, or N), a pause "Q" between notes that leave a gap, and
// a closing pause. The engine looks up every triple whose third phoneme is a
// vowel, N or a pause, so those are the triples a dictionary must hold:
//   (x, C, V)  every mora after a pause, a vowel or N;
//   (C, V, y)  every mora before a pause, a vowel or N;
//   (x, y, z)  pauses, vowels and N in sequence (no two pauses in a row).
// Geminate closures "q" before the voiceless obstruents are recorded too,
// although lyrics never produce them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vsdbuild/vsd_index.h"

namespace tovi::vsd {

struct Triple {
    uint8_t a = 0, b = 0, c = 0;
    bool operator==(const Triple&) const = default;
    // clang-tidy 14 reads the defaulted <=> as a comparison with a literal 0.
    // NOLINTNEXTLINE(modernize-use-nullptr)
    auto operator<=>(const Triple&) const = default;
};

// The (consonant, vowel) pairs of the kana table's mora codes.
const std::vector<std::pair<uint8_t, uint8_t>>& MoraInventory();

// Every triple a phoneme sequence of the vocal generator can need, plus the
// geminate (q, C, V) triples; sorted.
std::vector<Triple> RequiredTriples();

struct ScriptOptions {
    // A unit closes with a pause once it holds at least this many phonemes.
    // Long units let the path search find long matching stretches.
    uint32_t targetPhonemes = 32;
};

// Units as phoneme ID strings; each starts and ends with a pause. The same
// options always give the same script.
std::vector<std::vector<uint8_t>> GenerateRecordingScript(const ScriptOptions& options = {});

// Phoneme names for logs and the script dump ("Q", "kY", ...; "?" if unknown).
const char* PhonemeNameOf(uint8_t id);
std::string ScriptLine(const std::vector<uint8_t>& unit);

struct CoverageReport {
    std::vector<Triple> missing;  // required triples without a list
    // The largest number of left-extension records one triple lookup can
    // make with these lists (members times their reach back to a pause);
    // the engine fails a lookup above 1000.
    uint32_t worstExtensionRecords = 0;
    Triple worstTriple;
    uint32_t requiredCount = 0;
};

// Checks the index tables of a written dictionary against RequiredTriples().
CoverageReport CheckCoverage(const IndexReader& index,
                             const std::vector<std::vector<uint8_t>>& unitPhonemes);

}  // namespace tovi::vsd
