// Prosody: re-times and re-pitches the recorded units chosen for a
// sequence into rendering commands (time-domain pitch-synchronous
// overlap-add). Recorded periods are repeated or skipped to follow the
// target duration and placed at the target period spacing to follow the
// pitch curve.
//
// Units: lengths and times in samples at the dictionary's rate; the pitch
// curve holds one value in Hz per 8-ms frame (0 or less: no pitch).
//
// A ProsodyGenerator writes one sequence's commands and lives for that
// synthesis only; it is used by the thread that starts the engine.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/command_stream.h"
#include "engine/voice_dictionary.h"

namespace tovi {

// What command generation needs of one phoneme record after unit selection.
struct ProsodyRecord {
    uint8_t phonemeId = 0;
    int32_t samples = 0;               // target length
    const PitchMark* marks = nullptr;  // the first (or only) unit's marks
    int markCount = 0;
    float gain = 1.0f;
    // Two units: the phoneme's first half from `marks`, its second from these.
    bool twoUnits = false;
    const PitchMark* secondMarks = nullptr;
    int secondMarkCount = 0;
    float secondGain = 1.0f;
    bool startsJoined = false;  // voiced join with the previous record
    bool endsJoined = false;    // voiced join with the next record
    // The phoneme that follows this record's entry in its own unit (0 when
    // none); a closure is voiced only when the next record matches it.
    uint8_t followingId = 0;
};

class ProsodyGenerator {
  public:
    // `pitch` holds `frameCount` values and must outlive the generator.
    ProsodyGenerator(CommandStream& stream, uint32_t rateHz, const int32_t* pitch, int frameCount);

    // The output period at output time `t`: rate / pitch of the frame that
    // holds t (the last frame beyond the curve), to the nearest sample; 0
    // where there is no pitch.
    int PeriodAt(int64_t t) const;

    // The periods that fill `target` samples from the current output time,
    // advancing the output time and `counter` by each. `positions` receives
    // the counter's value before each period. Stops when the periods reach
    // the target, dropping the last one when it overshoots by more than the
    // one before it fell short. With target <= 0, or no pitch, exactly one
    // period (possibly 0). Returns the count.
    int Periods(int target, int& counter, EngineVector<int>& periods, EngineVector<int>& positions);
    // The same, with positions counted from the start of this call.
    int PeriodsFromZero(int target, EngineVector<int>& periods, EngineVector<int>& positions);

    // Each Emit returns the samples it emitted (the sum of output lengths).
    // A zero-amplitude period at the start of the sequence; it leaves the
    // output time unchanged.
    int EmitLeadPeriod();
    // Silence of `a` samples, in pieces of at most 65535: a zero period, the
    // silence, another zero period; a piece shorter than its periods is
    // lengthened to fit them.
    int EmitSilence(int a);
    // One phoneme of `a` samples from one unit's marks; -1 when a closure is
    // not followed by its burst, or memory runs out.
    int EmitUnit(int a, const PitchMark* marks, int count, float gain, bool startsJoined,
                 bool endsJoined, bool nextStartsJoined);
    // One phoneme whose first half comes from marks `a` and its second from
    // marks `b`; -1 when memory runs out.
    int EmitJoined(int a, const PitchMark* marksA, int countA, const PitchMark* marksB, int countB,
                   float gainA, float gainB);

    // The driver over a sequence's records: returns the command count, or
    // -1 on failure. `selected` is false when the sequence had too few
    // records for unit selection: every record is then silence.
    int GenerateCommands(const ProsodyRecord* records, int count, bool selected);

    int64_t OutputTime() const { return outputTime_; }

  private:
    bool Fail() {
        failed_ = true;
        return false;
    }
    // Commands for a mark: 132 "W", 129 "S", 130 "P".
    void AddMark(const PitchMark& mark, uint16_t amplitude, int outputLength, bool halved = false,
                 bool fromCentre = false);
    void AddZeroPeriod(int length);
    void AddSilence(int length);
    void OpenPeriods(const PitchMark& mark, uint16_t amplitude, int firstPeriod);
    void AddItem(int period);
    // The mark of the run [i, j) nearest to marks[i].start + x / m.
    static int ChooseMark(const PitchMark* marks, int i, int j, int x, double m);

    CommandStream& stream_;
    uint32_t rateHz_;
    const int32_t* pitch_;
    int frameCount_;
    int samplesPerFrame_;
    int64_t outputTime_ = 0;
    bool failed_ = false;
    EngineVector<int> periods_;
    EngineVector<int> positions_;
};

}  // namespace tovi
