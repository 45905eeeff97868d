// A score track that grows by whole components, bar after bar.
#pragma once

#include <cstdint>

#include "midi/track.h"

namespace tovi {

inline constexpr int32_t kTicksPerQuarter = 480;
inline constexpr int32_t kTicksPerBar = 1920;  // 4/4
inline constexpr int32_t kIntroTicks = 4 * kTicksPerBar;

// The start of the bar after the bar of the track's last note-on; one bar
// for a track without note-ons.
int32_t NextBarAfterLastNote(const CMIDITrack& track);

// Its position (the running time of the track, 0 at first) is the tick where
// the next component starts; every note it receives moves to its channel.
class CEnkaSongTrack : public CMIDITrack {
  public:
    explicit CEnkaSongTrack(int channel) : channel_(channel) {}

    // Bars a component's track spans: the bar of its last note-on, plus one.
    virtual int GetBarCount(const CMIDITrack* track) const;
    // Clones of the track's note-ons and note-offs moved by `offsetTicks`;
    // clones that would start before tick 0 are dropped.
    virtual RefCntObjectArray<CEvent>* CopyShiftedNotes(const CMIDITrack* track,
                                                        int32_t offsetTicks) const;

    // Adds the component's notes at the position, on this track's channel,
    // moved by `transpose` semitones (TransposeNote), and advances the
    // position by `bars`. A 2-bar component whose notes reach past its second
    // bar is a pickup: it starts one bar early, over the previous component's
    // last bar. A null track adds nothing but still advances the position, so
    // the later components stay in their bars.
    void AddComponentTrack(const CMIDITrack* track, int bars, int transpose);

    int GetChannel() const { return channel_; }
    int32_t GetPosition() const { return GetRunningTime(); }

  private:
    int channel_;
};

}  // namespace tovi
