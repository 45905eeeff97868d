// When each event of an accompaniment score is sent to the synthesiser, by
// the rule the playback loop follows: events in list order, bank select never
// sent, and any system or meta event other than a tempo ending the
// performance. Due times keep the tempo's whole microseconds per quarter
// note: cutting it to milliseconds first would let the band run ahead of the
// voice by a fraction of a millisecond per beat, a drift that grows through
// the song.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tovi {

class CMIDIData;

struct ScheduledMessage {
    int64_t dueMs = 0;  // on the playback clock (the voice stream's position)
    int64_t dueUs = 0;  // the same, before it is cut to the clock's milliseconds
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// Due time of an event at `tick` under `tempoUsPerQuarter`: tempo × tick /
// division microseconds, in integers; DueMs cuts that to whole milliseconds.
int64_t DueUs(int32_t tempoUsPerQuarter, int64_t tick, int division);
int64_t DueMs(int32_t tempoUsPerQuarter, int64_t tick, int division);

// The messages the first track sends, in order. None when the score has no
// first track or a division that is not positive.
std::optional<std::vector<ScheduledMessage>> ScheduleAccompaniment(const CMIDIData& score);

}  // namespace tovi
