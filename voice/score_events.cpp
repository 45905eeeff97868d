/*
 * Flattens the first track's event objects into plain records, so the vocal generator can walk
 * them by index without knowing the MIDI classes. Each event is tested against the known types in
 * turn, and only the fields of its kind are filled; the rest keep their defaults.
 */
#include "voice/score_events.h"

#include "midi/event.h"
#include "midi/meta_events.h"
#include "midi/midi_data.h"
#include "midi/track.h"

namespace tovi {

bool ReadScoreEvents(const CMIDIData& score, ScoreEvents& out) {
    out.events.clear();
    out.division = score.GetHeader().GetDivision();
    const CMIDITrack* track = score.GetTrack(0);
    // The output has already been cleared by now, so a failed call leaves no events of an earlier
    // score behind.
    if (!track) return false;
    out.events.reserve(static_cast<size_t>(track->GetEventCount()));
    for (int i = 0; i < track->GetEventCount(); ++i) {
        const CEvent* event = track->GetEvent(i);
        if (!event) continue;
        ScoreEvent e;
        e.tick = event->GetTime();
        if (const auto* on = dynamic_cast<const CNoteOn*>(event)) {
            // A note-on of velocity 0 keeps this kind; the generator starts no note from it but
            // can take it as the end of one.
            e.kind = ScoreEvent::Kind::kNoteOn;
            e.channel = on->GetChannel();
            e.key = on->GetKey();
            e.velocity = on->GetVelocity();
        } else if (const auto* off = dynamic_cast<const CNoteOff*>(event)) {
            e.kind = ScoreEvent::Kind::kNoteOff;
            e.channel = off->GetChannel();
            e.key = off->GetKey();
            e.velocity = off->GetVelocity();
        } else if (const auto* tempo = dynamic_cast<const CSetTempo*>(event)) {
            e.kind = ScoreEvent::Kind::kTempo;
            e.tempoUsPerQuarter = tempo->GetTempo();
        } else if (const auto* bend = dynamic_cast<const CPitchBendChange*>(event)) {
            e.kind = ScoreEvent::Kind::kPitchBend;
            e.channel = bend->GetChannel();
            e.bendValue = bend->GetValue();
        } else if (dynamic_cast<const CEndOfTrack*>(event)) {
            e.kind = ScoreEvent::Kind::kEndOfTrack;
        }
        // Unrecognised events are kept as kOther, because NoteLength measures a note by the ticks
        // of the events it passes.
        out.events.push_back(e);
    }
    return true;
}

}  // namespace tovi
