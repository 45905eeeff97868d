#include "playback/chased_score.h"

#include <map>
#include <utility>

#include "midi/event.h"
#include "midi/meta_events.h"
#include "playback/accompaniment_schedule.h"

namespace tovi {
namespace {

// General MIDI's percussion channel, which the kit keeps for its drums.
constexpr int kDrumChannel = 9;

bool IsNoteOn(const CEvent& event) {
    const auto* on = dynamic_cast<const CNoteOn*>(&event);
    return on && on->GetVelocity() > 0;
}

bool IsNoteOff(const CEvent& event) {
    if (dynamic_cast<const CNoteOff*>(&event)) return true;
    const auto* on = dynamic_cast<const CNoteOn*>(&event);
    return on && on->GetVelocity() == 0;
}

void AddClone(CMIDITrack& track, const CEvent& event, int32_t time) {
    CEvent* copy = event.Clone();
    if (!copy) return;
    copy->SetTime(time);
    track.AddEvent(copy);
}

}  // namespace

std::unique_ptr<CMIDITrack> ChaseScore(const CMIDIData& score, int64_t startMs, HeldNotes held) {
    const int division = score.GetHeader().GetDivision();
    const CMIDITrack* source = score.GetTrack(0);
    if (!source || division <= 0 || (division & 0x8000)) return nullptr;
    auto chased = std::make_unique<CMIDITrack>();
    CMIDITrack* track = chased.get();

    const int64_t startUs = startMs > 0 ? startMs * 1000 : 0;
    // The tempo the loop would use for the start point, and the notes held
    // there: (channel, key) -> how many note-ons are still open, and the
    // velocity of the last.
    int32_t tempo = 500000;
    const CSetTempo* lastTempo = nullptr;
    std::map<std::pair<int, int>, int> sounding;
    std::map<std::pair<int, int>, int> velocity;
    int index = 0;
    const int count = source->GetEventCount();
    for (; index < count; ++index) {
        const CEvent* event = source->GetEvent(index);
        if (!event) continue;
        if (const auto* setTempo = dynamic_cast<const CSetTempo*>(event)) {
            if (DueUs(setTempo->GetTempo(), event->GetTime(), division) >= startUs) break;
            tempo = setTempo->GetTempo();
            lastTempo = setTempo;
            continue;
        }
        if (DueUs(tempo, event->GetTime(), division) >= startUs) break;
        // A system or meta event ended the performance before the start point.
        if (event->GetStatus() >= 0xF0) return chased;
        const auto* message = dynamic_cast<const CMIDIMessage*>(event);
        if (!message) continue;
        const std::pair<int, int> note{message->GetChannel(), message->GetData1()};
        if (IsNoteOn(*event)) {
            ++sounding[note];
            velocity[note] = message->GetData2();
        } else if (IsNoteOff(*event)) {
            if (auto held = sounding.find(note); held != sounding.end() && --held->second == 0)
                sounding.erase(held);
        } else if (!dynamic_cast<const CPolyKeyPressure*>(event)) {
            AddClone(*track, *event, 0);
        }
    }
    if (lastTempo) track->InsertEvent(static_cast<CEvent*>(lastTempo->Clone()));
    if (held == HeldNotes::kRestruck) {
        for (auto note = sounding.begin(); note != sounding.end();) {
            const auto [channel, key] = note->first;
            if (channel == kDrumChannel) {
                ++note;
                continue;
            }
            track->AddEvent(new CNoteOn(0, static_cast<uint8_t>(channel), static_cast<uint8_t>(key),
                                        static_cast<uint8_t>(velocity[note->first])));
            // Its note-off now ends the note struck again.
            note = sounding.erase(note);
        }
    }

    // Ticks of the start point under the tempo in force there, rounded down:
    // the first event kept is never pulled before the new 0.
    const int64_t startTick = startUs * division / tempo;
    for (; index < count; ++index) {
        const CEvent* event = source->GetEvent(index);
        if (!event) continue;
        if (IsNoteOff(*event)) {
            const auto* message = static_cast<const CMIDIMessage*>(event);
            const std::pair<int, int> note{message->GetChannel(), message->GetData1()};
            if (auto held = sounding.find(note); held != sounding.end()) {
                if (--held->second == 0) sounding.erase(held);
                continue;  // its note-on was never sent
            }
        }
        const int64_t time = event->GetTime() - startTick;
        AddClone(*track, *event, static_cast<int32_t>(time > 0 ? time : 0));
    }
    return chased;
}

bool ChaseScoreInto(const CMIDIData& score, int64_t startMs, CMIDIData& holder, HeldNotes held) {
    std::unique_ptr<CMIDITrack> track = ChaseScore(score, startMs, held);
    if (!track) return false;
    holder.GetTracks().DeleteAll();
    holder.AddTrack(track.release());
    return true;
}

}  // namespace tovi
