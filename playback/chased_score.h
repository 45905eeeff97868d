// An accompaniment that begins part-way through: the score from `startMs`
// on, as the playback loop would have reached it.
//
// Everything the channels were told before the start point (programs,
// controllers, pitch bend) and the tempo then in force come first, at tick
// 0, in the order the score has them; the notes before it are left out, and
// so are the note-offs of notes that would still be sounding, which are not
// struck again unless asked (HeldNotes). The events from the start point
// on follow, moved earlier by the start's tick, so the new score's 0 is the
// old score's `startMs` (to less than one tick) on the clock
// ScheduleAccompaniment uses.
#pragma once

#include <cstdint>
#include <memory>

#include "midi/midi_data.h"

namespace tovi {

// What becomes of the notes that sound at the start point.
enum class HeldNotes {
    kLeftOut,   // neither struck again nor released
    kRestruck,  // struck again at 0 (after the channel state) and released where they end;
                // the drum channel's, one-shot hits, are left out
};

// The new first track, for a score of the same division; null when the
// score has no first track or no usable division. A start at or before 0
// gives a copy of the first track.
std::unique_ptr<CMIDITrack> ChaseScore(const CMIDIData& score, int64_t startMs,
                                       HeldNotes held = HeldNotes::kLeftOut);

// `holder`'s tracks replaced by the chased track; false (and `holder` left
// as it was) when there is none.
bool ChaseScoreInto(const CMIDIData& score, int64_t startMs, CMIDIData& holder,
                    HeldNotes held = HeldNotes::kLeftOut);

}  // namespace tovi
