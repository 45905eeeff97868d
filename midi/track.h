// One track: reference-counted events in list order, times in absolute ticks.
//
// The track holds one reference per event; the destructor gives them back.
// Events are shared freely between tracks (CopyNotes, MergeTracks share them;
// AddEvents and AddShiftedCopies add clones). Not locked: a score is complete
// before playback starts, and playback only reads it.
#pragma once

#include <cstdint>

#include "foundation/ref_cnt.h"
#include "midi/event.h"
#include "midi/meta_events.h"
#include "midi/stream.h"

namespace tovi {

class CMIDITrack {
  public:
    CMIDITrack() = default;
    CMIDITrack(const CMIDITrack&) = delete;
    CMIDITrack& operator=(const CMIDITrack&) = delete;
    virtual ~CMIDITrack() = default;

    // Reads one "MTrk" body of `length` bytes from the stream's position,
    // appending its events; times continue from the running time. Running
    // status is honoured. False on a short read, a bad event, a body that
    // the stream ends before, or a time past 2^31 - 1 ticks; the events read
    // before the fault stay in the list.
    virtual bool Read(ByteStream& stream, uint32_t length);
    // Writes the events as a track body with running status and a closing
    // End of Track (even when the list holds one already). Deltas are the
    // differences of list neighbours, a negative one written as 0, so Sort
    // first. `writtenLength` receives the body's size in bytes.
    virtual bool Write(ByteStream& stream, uint32_t& writtenLength) const;

    // A new track, owned by the caller, sharing this track's CNoteOn and
    // CNoteOff events (exact classes) in list order.
    virtual CMIDITrack* CopyNotes() const;
    // CNoteOn events with a velocity above 0.
    virtual int CountNotes() const;
    // The latest time of a CNoteOn, whatever its velocity; 0 without one.
    virtual int32_t GetLastNoteTime() const;
    virtual RefCntObjectArray<CEvent>& GetEvents() { return events_; }
    // Appends and takes a reference; returns the new count (0 for null).
    virtual int AddEvent(CEvent* event);
    // Appends a clone of each of `other`'s events, in list order; null is ignored.
    virtual void AddEvents(const CMIDITrack* other);
    // As AddEvents, with `offsetTicks` added to the time of note-on and
    // note-off clones (exact classes); other events keep their time.
    virtual void AddShiftedCopies(const CMIDITrack* other, int32_t offsetTicks);
    // Inserts at the front and takes a reference; returns the new count.
    virtual int InsertEvent(CEvent* event);
    virtual void Reverse();
    // Stable sort by time: equal times keep their list order.
    virtual void Sort();
    // A new meta event for `type` with its data read from the stream, at the
    // running time; no reference taken. Null on failure.
    virtual CEvent* ReadMetaEvent(ByteStream& stream, uint8_t type);

    const RefCntObjectArray<CEvent>& GetEvents() const { return events_; }
    int GetEventCount() const { return events_.GetCount(); }
    CEvent* GetEvent(int index) const { return events_.GetAt(index); }

    // The absolute time reached while reading (ticks); score assembly uses it
    // as the position where the next component starts.
    int32_t GetRunningTime() const { return runningTime_; }
    void SetRunningTime(int32_t ticks) { runningTime_ = ticks; }

  private:
    int32_t runningTime_ = 0;
    RefCntObjectArray<CEvent> events_;
};

}  // namespace tovi
