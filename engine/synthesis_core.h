// Unit selection: which recorded units of the dictionary every phoneme of a
// sequence is taken from, found by a search over candidate stretches, plus
// an amplitude gain per phoneme. Command generation (engine/prosody.cpp)
// then turns the chosen units into rendering commands.
//
// Threads: one core per engine, used by the one thread that starts the
// engine's sequences. Its fields are the result of the last synthesis.
#pragma once

#include <cstdint>

#include "engine/allocation.h"
#include "engine/phoneme_sequence.h"
#include "engine/voice_dictionary.h"

namespace tovi {

class CommandStream;

inline constexpr int32_t kMaxRecords = 389;
inline constexpr int32_t kInitialCandidates = 9700;

struct UnitCandidate {
    int16_t unit = -1;   // unit number; -1 for the pause candidates at both ends
    int16_t back = -1;   // best predecessor (candidate index); -1 none
    int32_t score = 0;   // best chain score ending here
    uint16_t start = 0;  // positions covered: start <= p < end
    uint16_t end = 0;
    uint8_t entry = 0;  // unit entry at position start
    uint8_t flags = 0;  // kJoinShared, kOnChain; when created: match level x 4
};
inline constexpr uint8_t kCandidateJoinShared = 0x01;
inline constexpr uint8_t kCandidateOnChain = 0x80;
inline constexpr int32_t kLowestScore = INT32_MIN;

class SynthesisCore {
  public:
    SynthesisCore() = default;
    SynthesisCore(const SynthesisCore&) = delete;
    SynthesisCore& operator=(const SynthesisCore&) = delete;
    virtual ~SynthesisCore() = default;

    // Loads the index tables and the units' phoneme rows. False when memory
    // runs out or the dictionary has no lists.
    bool Init(const VoiceDictionary* dictionary, CommandStream* commandStream);

    // Copies the sequence and selects units (steps up to and including the
    // gains). 0; -3 for more than kMaxRecords records; -5 for a sequence
    // without pitch frames, no chain of units, a dictionary reading that
    // fails or memory running out.
    int32_t SelectUnits(const PhonemeSequence& sequence);

    // SelectUnits, then command generation into the command stream; on
    // success *commandBytes receives the stream's byte count. `setting` (the
    // engine's rate selector) does not change the result. 0, -3, -5.
    int32_t Synthesize(int32_t setting, const PhonemeSequence& sequence, int32_t* commandBytes);

    // Command generation over `records` (defined with the prosody in
    // engine/prosody.cpp): the number of commands, or -1 on failure.
    int32_t GenerateCommands();

    // ---- Result of the last synthesis, read by command generation ----
    const VoiceDictionary* dictionary = nullptr;
    CommandStream* commandStream = nullptr;  // shared with the engine; set before Synthesize
    int32_t samplesPerFrame = 0;             // truncate(rate x 8 ms): 128 at 16000 Hz
    int32_t rate = 0;                        // dictionary sample rate, Hz
    int32_t outputTime = 0;                  // samples emitted so far (command generation)
    int32_t recordCount = 0;
    EngineVector<PhonemeRecord> records;  // copies, with units, marks and gains assigned
    EngineVector<int32_t> pitchHz;        // every record's pitch values, frame by frame
    int32_t frameCount = 0;               // pitchHz.size()

    // ---- Selection state (exposed for tests and diagnostics) ----
    EngineVector<UnitCandidate> candidates;
    IndexTables index;
    EngineVector<uint8_t> unitPhonemes;  // vsd::kMaxUnits rows of VoiceDictionary::kPhonemeRowBytes
    uint8_t phonemeString[kMaxRecords + 1] = {};

    // Phoneme ID of entry x of unit u; 0 outside the unit.
    uint8_t UnitPhoneme(int32_t unit, int32_t entry) const;

  private:
    int32_t CopySequence(const PhonemeSequence& sequence);
    bool SearchCandidates();
    bool AddPairCandidates(int32_t p);
    bool AddTripleCandidates(int32_t q);
    bool AddListMembers(uint32_t list, int32_t p);
    bool FindTripleList(int32_t q, uint32_t& list) const;
    bool PushCandidate(const UnitCandidate& candidate);
    void CompactCandidates();
    void SearchPaths();
    bool AssignUnits();
    bool ComputeGains();
    uint8_t Phoneme(int32_t position) const;

    bool covered_[kMaxRecords] = {};
};

}  // namespace tovi
