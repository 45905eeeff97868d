// Phoneme sequences: what the vocal generator hands the engine, one per
// verse — phonemes with their length and one pitch value per 8-ms frame.
//
// Threads: a sequence is built and read by one thread at a time.
#pragma once

#include <cstdint>
#include <list>

#include "engine/allocation.h"
#include "engine/dictionary_format.h"
#include "engine/voice_dictionary.h"

namespace tovi {

inline constexpr int32_t kFrameMs = 8;

// Where a phoneme is taken from: a unit entry and that entry's pitch marks.
struct UnitDescriptor {
    int32_t unit = -1;    // unit number in the dictionary; -1 none
    int32_t entry = 0;    // entry (phoneme position) within the unit
    PitchMarkList marks;  // ReadPitchMarks of that entry
};

struct PhonemeRecord {
    int32_t samples = 0;     // length, samples at the dictionary's rate
    int32_t startFrame = 0;  // clock / 8 before the phoneme
    int32_t endFrame = 0;    // clock / 8 after it
    float gain = 1.0f;       // amplitude gain of the first unit (unit selection)
    uint8_t phonemeId = kPhQ;

    // Filled by unit selection (engine/synthesis_core.h) on the core's copies.
    UnitDescriptor first;
    bool twoUnits = false;  // the phoneme is shared by two chosen stretches
    UnitDescriptor second;  // its second half, when twoUnits
    float secondGain = 1.0f;
    bool startsJoined = false;  // voiced join with the previous phoneme
    bool endsJoined = false;    // voiced join with the next phoneme

    EngineVector<int32_t> pitchHz;  // one value per frame, Hz; 0 for none
};

class PhonemeSequence {
  public:
    explicit PhonemeSequence(int32_t sampleRateHz);
    virtual ~PhonemeSequence() = default;

    // The operations behind PhonemeSequenceAdd / PhonemeSequenceEnd: 0, -3, -5.
    int32_t Add(const char* name, int32_t frameCount, const int32_t* pitchHz);
    int32_t End();

    using RecordList = std::list<PhonemeRecord, EngineAllocator<PhonemeRecord>>;
    const RecordList& Records() const { return records_; }
    int32_t SampleRateHz() const { return sampleRateHz_; }
    int32_t ClockMs() const { return clockMs_; }
    int32_t FrameCount() const { return frameCount_; }  // pitch values held, all records

  private:
    RecordList records_;  // starts with a pause of 0 samples
    int32_t sampleRateHz_;
    int32_t clockMs_ = 0;
    int32_t frameCount_ = 0;
};

}  // namespace tovi
