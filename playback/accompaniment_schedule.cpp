/*
 * Flattens a score's first track into timed channel messages in a single pass, carrying only the
 * current tempo from one event to the next. Each due time is worked out from the event's whole
 * tick under that tempo, not added to the previous one, so rounding does not build up.
 */
#include "playback/accompaniment_schedule.h"

#include "midi/event.h"
#include "midi/meta_events.h"
#include "midi/midi_data.h"
#include "midi/track.h"

namespace tovi {

// Multiplies before dividing, in 64 bits, to keep the fraction until the end: tempo 500000, tick
// 100 and division 480 give 104166 us, which DueMs cuts to 104.
int64_t DueUs(int32_t tempoUsPerQuarter, int64_t tick, int division) {
    if (division <= 0) return 0;
    return static_cast<int64_t>(tempoUsPerQuarter) * tick / division;
}

int64_t DueMs(int32_t tempoUsPerQuarter, int64_t tick, int division) {
    return DueUs(tempoUsPerQuarter, tick, division) / 1000;
}

std::optional<std::vector<ScheduledMessage>> ScheduleAccompaniment(const CMIDIData& score) {
    const int division = score.GetHeader().GetDivision();
    const CMIDITrack* track = score.GetTrack(0);
    // A division with bit 15 set counts SMPTE frames instead of ticks per quarter note, which
    // DueUs cannot use.
    if (!track || division <= 0 || (division & 0x8000)) return std::nullopt;

    std::vector<ScheduledMessage> messages;
    // The MIDI default until a tempo event arrives: 120 quarter notes a minute.
    int32_t tempo = 500000;
    for (int i = 0; i < track->GetEventCount(); ++i) {
        const CEvent* event = track->GetEvent(i);
        if (!event) continue;
        // Must come before the status test, which would take a tempo event for the end of the
        // performance.
        if (const auto* setTempo = dynamic_cast<const CSetTempo*>(event)) {
            tempo = setTempo->GetTempo();
            continue;
        }
        const uint8_t status = event->GetStatus();
        if (status >= 0xF0) break;  // a meta or system event ends the performance
        const auto* message = dynamic_cast<const CMIDIMessage*>(event);
        if (!message) continue;
        ScheduledMessage out;
        out.status = status;
        switch (status & 0xF0) {
            case 0x80:
            case 0x90:
            case 0xE0:
                out.data1 = message->GetData1() & 0x7F;
                out.data2 = message->GetData2() & 0x7F;
                break;
            case 0xB0:
                if (message->GetData1() == 0 || message->GetData1() == 32) continue;
                out.data1 = message->GetData1() & 0x7F;
                out.data2 = message->GetData2() & 0x7F;
                break;
            case 0xC0:
                out.data1 = message->GetData1() & 0x7F;
                break;
            default:
                continue;  // key and channel pressure are not played
        }
        out.dueUs = DueUs(tempo, event->GetTime(), division);
        out.dueMs = out.dueUs / 1000;
        messages.push_back(out);
    }
    return messages;
}

}  // namespace tovi
