// When each event of an accompaniment score is sent to the synthesiser, by
// the rule the playback loop follows: events in list order, the tempo cut to
// whole milliseconds per quarter note, bank select never sent, and any
// system or meta event other than a tempo ending the performance.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tovi {

class CMIDIData;

struct ScheduledMessage {
    int64_t dueMs = 0;  // on the playback clock (the voice stream's position)
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// Due time of an event at `tick` under `tempoUsPerQuarter`:
// (tempo / 1000) × tick / division, in integers.
int64_t DueMs(int32_t tempoUsPerQuarter, int64_t tick, int division);

// The messages the first track sends, in order. None when the score has no
// first track or a division that is not positive.
std::optional<std::vector<ScheduledMessage>> ScheduleAccompaniment(const CMIDIData& score);

}  // namespace tovi
