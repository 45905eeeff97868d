/*
 * Converts between the bytes of a track chunk and a list of reference-counted events, and offers
 * copying, merging and sorting on that list. Read turns delta times into absolute ticks by adding
 * them up in runningTime_, and Write turns them back into differences, so a track should be in
 * time order before it is written. Both follow the same running-status rules, which lets Write
 * omit a status byte that Read can restore. Some methods share events between tracks and others
 * clone them; a change to a shared event shows in every track that holds it.
 */
#include "midi/track.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "midi/var_len.h"

namespace tovi {
namespace {

// Lies outside the byte range, so it equals no status: Read falls through to its skipping branch
// and Write puts the status byte out.
constexpr int kNoStatus = -1;

// typeid matches the exact class, so an object of a class derived from these two would not count
// as a note.
bool IsNote(const CEvent& event) {
    return typeid(event) == typeid(CNoteOn) || typeid(event) == typeid(CNoteOff);
}

std::string Hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

bool CMIDITrack::Read(ByteStream& stream, uint32_t length) {
    const int64_t start = stream.Tell();
    if (start < 0) {
        stream.NoteProblem("track position cannot be told");
        return false;
    }
    // Computed in 64 bits, so a large declared length cannot overflow.
    const int64_t end = start + length;
    int runningStatus = kNoStatus;
    // After stray data bytes were skipped the stream stands on a status byte,
    // which is read next as a status, not as a delta time.
    bool statusNext = false;

    // A read that runs into the end of the data before the declared end is a
    // truncated chunk, whatever part of an event it was reading.
    auto cutOff = [&]() {
        if (stream.IsEof() && stream.Tell() < end)
            stream.ReplaceProblem("track chunk declares " + std::to_string(length) +
                                  " bytes but the data ends after " +
                                  std::to_string(stream.Tell() - start));
        return false;
    };

    while (!stream.IsEof() && stream.Tell() < end) {
        if (!statusNext) {
            int32_t delta = 0;
            if (!ReadVarLen(stream, delta)) return cutOff();
            // Added in 64 bits before the range test: 2147483000 + 1000 does not fit the 32-bit
            // event time and is refused instead of wrapping to a negative one.
            const int64_t time = int64_t{runningTime_} + delta;
            if (time > std::numeric_limits<int32_t>::max()) {
                stream.NoteProblem("event time past 2^31 - 1 ticks at byte " +
                                   std::to_string(stream.Tell()));
                return false;
            }
            runningTime_ = static_cast<int32_t>(time);
        }
        statusNext = false;

        const int64_t eventAt = stream.Tell();
        uint8_t byte = 0;
        if (!stream.ReadByte(byte)) {
            stream.NoteProblem("event cut off after its delta time at byte " +
                               std::to_string(eventAt));
            return cutOff();
        }
        int status = byte;
        // A byte below 0x80 is data, so the previous channel status applies and the byte is put
        // back to be read as data. After 90 3C 40, the bytes 00 3E 40 mean delta 0 and another
        // 0x90 message with data 3E 40. Bytes 0xF0 to 0xF7 cancel the running status; 0xF8 and
        // above, meta events included, leave it alone.
        if (byte < 0x80) {
            stream.StepBack();
            status = runningStatus;
        } else if (byte <= 0xEF) {
            runningStatus = byte;
        } else if (byte <= 0xF7) {
            runningStatus = kNoStatus;
        }

        CEvent* event = nullptr;
        if (status >= 0x80 && status <= 0xEF) {
            // A message with one data byte leaves the second at 0.
            uint8_t data[2] = {0, 0};
            const size_t count =
                static_cast<size_t>(ChannelDataByteCount(static_cast<uint8_t>(status)));
            if (stream.Read(data, count) < count) {
                stream.NoteProblem("channel message " + Hex(status) + " at byte " +
                                   std::to_string(eventAt) + " cut off");
                return cutOff();
            }
            event =
                CreateChannelMessage(runningTime_, static_cast<uint8_t>(status), data[0], data[1]);
        } else if (status == 0xF0 || status == 0xF7) {
            CExclusive* exclusive = status == 0xF0
                                        ? static_cast<CExclusive*>(new CExclusiveF0(runningTime_))
                                        : new CExclusiveF7(runningTime_);
            if (!exclusive->ReadData(stream)) {
                // Deleted directly, as no track has taken a reference yet; AddEvent does that only
                // for complete events.
                delete exclusive;
                return cutOff();
            }
            event = exclusive;
        } else if (status == 0xFF) {
            uint8_t type = 0;
            if (!stream.ReadByte(type)) {
                stream.NoteProblem("meta event at byte " + std::to_string(eventAt) +
                                   " cut off before its type");
                return cutOff();
            }
            event = ReadMetaEvent(stream, type);
            if (!event) return cutOff();
        } else {
            // No event: a data byte with no running status, or a status the file
            // format has no use for. Skip to the next status byte, but never past
            // this chunk, so stray bytes cannot swallow the next chunk's header.
            uint8_t skipped = 0;
            // The stray bytes produce no event and add no time. For 12 34 90 the loop stops with
            // the stream on 90, and the next round takes it as a status at the time already
            // reached.
            while (stream.Tell() < end && stream.ReadByte(skipped)) {
                if (skipped & 0x80) {
                    stream.StepBack();
                    statusNext = true;
                    break;
                }
            }
            continue;
        }
        event->SetTime(runningTime_);
        AddEvent(event);
    }
    // Catches data that ends while stray bytes are being skipped, a path that leaves the main loop
    // without going through cutOff.
    if (stream.Tell() < end) {
        stream.NoteProblem("track chunk declares " + std::to_string(length) +
                           " bytes but the data ends after " +
                           std::to_string(stream.Tell() - start));
        return false;
    }
    return true;
}

// writtenLength covers the events and the end marker but not the chunk header, and is set only on
// success. CMIDIData::Write patches it into the chunk header.
bool CMIDITrack::Write(ByteStream& stream, uint32_t& writtenLength) const {
    const int64_t start = stream.Tell();
    int runningStatus = kNoStatus;
    int64_t previousTicks = 0;
    for (const CEvent* event : events_.Items()) {
        if (!event) continue;
        // An event earlier than the one before it gets delta 0, since a negative delta cannot be
        // stored. Times 480 then 240 are written as deltas 480 and 0, so the second reads back at
        // 480.
        const int64_t delta = std::max<int64_t>(0, int64_t{event->GetTime()} - previousTicks);
        if (!WriteVarLen(stream, delta)) return false;
        const uint8_t status = event->GetStatus();
        // runningStatus holds only channel statuses, so exclusive and meta events always write
        // their status byte. A second note-on for the same channel needs just its delta and data.
        if (status != runningStatus) stream.WriteByte(status);
        if (status >= 0x80 && status <= 0xEF) {
            runningStatus = status;
        } else if (status >= 0xF0 && status <= 0xF7) {
            runningStatus = kNoStatus;
        }
        if (!event->WriteData(stream)) return false;
        previousTicks = event->GetTime();
    }
    // Delta 0 and the end-of-track meta event; a track without events still has a length of 4.
    static constexpr uint8_t kEndOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};
    stream.Write(kEndOfTrack, sizeof kEndOfTrack);
    if (stream.HasError()) return false;
    const int64_t end = stream.Tell();
    if (start < 0 || end < start || end - start > std::numeric_limits<uint32_t>::max())
        return false;
    writtenLength = static_cast<uint32_t>(end - start);
    return true;
}

// The copy shares the note events with this track instead of cloning them.
CMIDITrack* CMIDITrack::CopyNotes() const {
    auto* copy = new CMIDITrack;
    for (CEvent* event : events_.Items())
        if (event && IsNote(*event)) copy->AddEvent(event);
    return copy;
}

int CMIDITrack::CountNotes() const {
    int count = 0;
    for (const CEvent* event : events_.Items()) {
        // By MIDI convention a note-on with velocity 0 ends a note, so it is not counted. The
        // exact type test makes the cast valid.
        if (event && typeid(*event) == typeid(CNoteOn) &&
            static_cast<const CNoteOn*>(event)->GetVelocity() != 0)
            ++count;
    }
    return count;
}

// Gives the latest note-on time, whatever its velocity, or 0 when there is none. The found flag
// keeps negative times right: for -20 and -10 the result is -10, not the initial 0.
int32_t CMIDITrack::GetLastNoteTime() const {
    bool found = false;
    int32_t latest = 0;
    for (const CEvent* event : events_.Items()) {
        if (!event || typeid(*event) != typeid(CNoteOn)) continue;
        if (!found || event->GetTime() > latest) latest = event->GetTime();
        found = true;
    }
    return latest;
}

// The track takes its own reference, so one event can sit in several tracks. Null is not stored
// and gives 0.
int CMIDITrack::AddEvent(CEvent* event) {
    if (!event) return 0;
    events_.Items().push_back(event);
    return event->AddRef();
}

void CMIDITrack::AddEvents(const CMIDITrack* other) {
    AddShiftedCopies(other, 0);
}

// Adds clones, so later changes do not reach the source. Only notes move: with offset 480 a note
// at 100 lands at 580, while any other event keeps its time.
void CMIDITrack::AddShiftedCopies(const CMIDITrack* other, int32_t offsetTicks) {
    if (!other) return;
    // Index loop: `other` may be this very track, which grows as we go.
    const int count = other->GetEventCount();
    for (int i = 0; i < count; ++i) {
        const CEvent* event = other->GetEvent(i);
        if (!event) continue;
        CEvent* clone = event->Clone();
        if (!clone) continue;
        if (offsetTicks != 0 && IsNote(*clone)) {
            // 2147483600 + 480 would overflow 32 bits, so the sum is made in 64 bits and held at
            // 2147483647.
            const int64_t ticks = int64_t{clone->GetTime()} + offsetTicks;
            clone->SetTime(static_cast<int32_t>(std::clamp<int64_t>(
                ticks, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
        }
        AddEvent(clone);
    }
}

// Goes in front whatever its time. A later Sort then places it ahead of other events with the same
// time.
int CMIDITrack::InsertEvent(CEvent* event) {
    if (!event) return 0;
    auto& items = events_.Items();
    items.insert(items.begin(), event);
    return event->AddRef();
}

// Turns round the list only; event times stay. A Sort afterwards restores time order but leaves
// events of equal time reversed.
void CMIDITrack::Reverse() {
    std::reverse(events_.Items().begin(), events_.Items().end());
}

void CMIDITrack::Sort() {
    auto& items = events_.Items();
    // The current position becomes the tie-breaker. It makes every key different, so std::sort,
    // which is not stable by itself, still keeps events of equal time in their present order.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]) items[i]->SetOrder(static_cast<int32_t>(i));
    // Sorted as one 64-bit key per event, time above order, beside the
    // pointer: a single comparison that never chases the pointers.
    struct Key {
        uint64_t timeAndOrder;
        CEvent* event;
    };
    std::vector<Key> keys;
    keys.reserve(items.size());
    size_t nulls = 0;
    for (CEvent* event : items) {
        if (!event) {
            ++nulls;  // null entries go last
            continue;
        }
        // Flipping the top bit makes signed values compare correctly as unsigned ones: -1 becomes
        // 0x7FFFFFFF and 0 becomes 0x80000000, so -1 sorts first.
        const uint64_t biasedTime = static_cast<uint32_t>(event->GetTime()) ^ 0x80000000u;
        const uint64_t order = static_cast<uint32_t>(event->GetOrder()) ^ 0x80000000u;
        keys.push_back({(biasedTime << 32) | order, event});
    }
    std::sort(keys.begin(), keys.end(),
              [](const Key& a, const Key& b) { return a.timeAndOrder < b.timeAndOrder; });
    // The same pointers are put back in a new sequence, so no reference counts change. The sorted
    // events and the nulls together fill the list exactly.
    for (size_t i = 0; i < keys.size(); ++i) items[i] = keys[i].event;
    std::fill(items.end() - static_cast<std::ptrdiff_t>(nulls), items.end(), nullptr);
}

// Expects the stream just after the type byte. Null means the event's data could not be read,
// which Read answers through cutOff.
CEvent* CMIDITrack::ReadMetaEvent(ByteStream& stream, uint8_t type) {
    CText* event = CreateMetaEvent(runningTime_, type);
    if (!event->ReadData(stream)) {
        delete event;
        return nullptr;
    }
    return event;
}

}  // namespace tovi
