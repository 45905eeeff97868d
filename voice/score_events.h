// The few facts of a vocal score that the generator reads, taken from the
// MIDI events of its first track in list order.
#pragma once

#include <cstdint>
#include <vector>

namespace tovi {

class CMIDIData;

struct ScoreEvent {
    enum class Kind { kNoteOn, kNoteOff, kTempo, kPitchBend, kEndOfTrack, kOther };
    Kind kind = Kind::kOther;
    int64_t tick = 0;
    int channel = 0;
    int key = 0;
    int velocity = 0;
    int32_t tempoUsPerQuarter = 0;  // kTempo
    int bendValue = 0;              // kPitchBend, -8192..8191
};

struct ScoreEvents {
    int division = 480;  // ticks per quarter note
    std::vector<ScoreEvent> events;
};

// False when the score has no first track.
bool ReadScoreEvents(const CMIDIData& score, ScoreEvents& out);

}  // namespace tovi
