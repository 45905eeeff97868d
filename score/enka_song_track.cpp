/*
 * Appends components to a track at a running position counted in whole bars. AddComponentTrack
 * clones a component's notes at their new times, sets channel and pitch on the clones, and then
 * moves the position on by the stated bars. The source track is only read, so one component can be
 * placed many times.
 */
#include "score/enka_song_track.h"

#include <typeinfo>

#include "foundation/ref_ptr.h"
#include "score/transpose.h"

namespace tovi {

int32_t NextBarAfterLastNote(const CMIDITrack& track) {
    // Integer division finds the bar: a last note-on at tick 5000 lies in bar 2 (5000 / 1920), so
    // the result is 3 * 1920 = 5760. A note exactly on a bar line counts to the bar it opens.
    return (track.GetLastNoteTime() / kTicksPerBar + 1) * kTicksPerBar;
}

int CEnkaSongTrack::GetBarCount(const CMIDITrack* track) const {
    return track ? track->GetLastNoteTime() / kTicksPerBar + 1 : 1;
}

RefCntObjectArray<CEvent>* CEnkaSongTrack::CopyShiftedNotes(const CMIDITrack* track,
                                                            int32_t offsetTicks) const {
    auto* copies = new RefCntObjectArray<CEvent>;
    if (!track) return copies;
    for (const CEvent* event : track->GetEvents().Items()) {
        if (!event || (typeid(*event) != typeid(CNoteOn) && typeid(*event) != typeid(CNoteOff)))
            continue;
        // Added in 64 bits, so the sum cannot overflow before it is tested.
        const int64_t time = static_cast<int64_t>(event->GetTime()) + offsetTicks;
        if (time < 0) continue;
        CEvent* clone = event->Clone();
        if (!clone) continue;
        clone->SetTime(static_cast<int32_t>(time));
        copies->Add(clone);
    }
    return copies;
}

void CEnkaSongTrack::AddComponentTrack(const CMIDITrack* track, int bars, int transpose) {
    const int32_t position = GetRunningTime();
    if (track) {
        int32_t start = position;
        // With the position at 7680, a pickup starts at 5760 and its third bar falls on 9600,
        // inside the two bars it was given. At position 0 the start is -1920, and CopyShiftedNotes
        // drops what falls before tick 0.
        if (bars == 2 && GetBarCount(track) > 2) start = position - kTicksPerBar;
        // Counted, not deleted outright: whoever else holds the array keeps it.
        const RefPtr<RefCntObjectArray<CEvent>> copies(CopyShiftedNotes(track, start));
        for (CEvent* copy : copies->Items()) {
            auto* message = static_cast<CMIDIMessage*>(copy);
            message->SetChannel(static_cast<uint8_t>(channel_));
            message->SetData1(TransposeNote(message->GetData1(), transpose));
            AddEvent(copy);
        }
    }
    // Counted from the saved position, not from the last note, so neither a pickup nor an
    // overhanging note moves the next component.
    SetRunningTime(position + bars * kTicksPerBar);
}

}  // namespace tovi
