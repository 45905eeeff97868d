/*
 * Exercises CMIDITrack by parsing raw event bytes into it, writing tracks back to bytes, and
 * sorting, copying and editing its event list. Read cases go through a text form of the events,
 * while write cases compare hex strings, so both depend on delta times and running status being
 * handled exactly. Events are allocated with new and handed to a track, which from then on holds a
 * counted reference. Several tests compare pointers rather than contents, because whether an event
 * is shared, cloned or merely moved is part of what they check.
 */
#include "midi/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/midi/midi_bytes.h"

namespace tovi {
namespace {

using test::B;
using test::Bytes;
using test::Hex;

// "time class channel/type" per event, for compact expectations.
std::vector<std::string> Describe(const CMIDITrack& track) {
    std::vector<std::string> out;
    // Times are absolute ticks, not the deltas found in the bytes. Events that are not channel
    // messages, such as meta and exclusive ones, stop after the class name.
    for (const CEvent* e : track.GetEvents().Items()) {
        std::string text = std::to_string(e->GetTime()) + " " + e->GetClassName();
        if (auto* m = dynamic_cast<const CMIDIMessage*>(e))
            text += " ch" + std::to_string(m->GetChannel()) + " " + std::to_string(m->GetData1());
        out.push_back(text);
    }
    return out;
}

using Lines = std::vector<std::string>;

// The body starts directly with the first delta time, without a chunk header. The events must
// match Describe's text exactly and in order.
struct ReadCase {
    const char* name;
    Bytes body;
    Lines events;
};

TEST(TrackRead, RunningStatusAndSkippedBytes) {
    // Worked deltas: 83 60 is 3 * 128 + 96 = 480, and 81 00 is 128, so two of them in a row give
    // 128 and then 256. When a byte such as F8 or F4 is skipped, the delta before it still belongs
    // to the next event, which therefore follows with no delta of its own.
    const ReadCase cases[] = {
        {"running status",
         B({0x00, 0x90, 0x3C, 0x64, 0x10, 0x3E, 0x64}),
         {"0 CNoteOn ch0 60", "16 CNoteOn ch0 62"}},
        {"data byte without running status is skipped",
         B({0x00, 0x3C, 0x64, 0x00, 0x90, 0x3C, 0x64}),
         {"0 CNoteOn ch0 60"}},
        {"meta keeps the running status",
         B({0x00, 0x91, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x00, 0x05, 0x3E, 0x64}),
         {"0 CNoteOn ch1 60", "0 CGeneralPurposeText", "5 CNoteOn ch1 62"}},
        {"system exclusive cancels it",
         B({0x00, 0x90, 0x3C, 0x64, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3E, 0x64}),
         {"0 CNoteOn ch0 60", "0 CExclusiveF0"}},
        {"real-time byte skipped, running status kept",
         B({0x00, 0x90, 0x3C, 0x64, 0x00, 0xF8, 0xFF, 0x01, 0x00, 0x05, 0x3E, 0x64}),
         {"0 CNoteOn ch0 60", "0 CGeneralPurposeText", "5 CNoteOn ch0 62"}},
        {"undefined status skipped up to the next status",
         B({0x00, 0xF4, 0x01, 0x02, 0xC0, 0x05}),
         {"0 CProgramChange ch0 5"}},
        {"end of track does not end reading",
         B({0x00, 0xFF, 0x2F, 0x00, 0x83, 0x60, 0x80, 0x3C, 0x00}),
         {"0 CEndOfTrack", "480 CNoteOff ch0 60"}},
        {"times accumulate across kinds",
         B({0x81, 0x00, 0xC2, 0x07, 0x81, 0x00, 0xB2, 0x07, 0x64, 0x00, 0xE2, 0x00, 0x40}),
         {"128 CProgramChange ch2 7", "256 CControlChange ch2 7", "256 CPitchBendChange ch2 0"}},
    };
    for (const auto& c : cases) {
        // A fresh track per case matters, since running time carries over from one body to the
        // next on the same track.
        CMIDITrack track;
        ASSERT_TRUE(test::ReadBody(c.body, track)) << c.name;
        EXPECT_EQ(Describe(track), c.events) << c.name;
    }
}

TEST(TrackRead, EventCrossingTheDeclaredLengthIsReadToItsEnd) {
    const Bytes bytes = B({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x02, 'a', 'b', 0x77});
    MemoryByteStream stream(bytes.data(), bytes.size());
    CMIDITrack track;
    // The note takes bytes 0 to 3 and the text event bytes 4 to 9, so a length of 6 ends just
    // after FF. The event is still read whole, the position ends at 10, and the trailing 0x77 is
    // left alone.
    ASSERT_TRUE(track.Read(stream, 6));  // ends inside the text event
    EXPECT_EQ(track.GetEventCount(), 2);
    EXPECT_EQ(stream.Tell(), 10);
}

TEST(TrackRead, StrayBytesAtTheEndStopAtTheChunkBoundary) {
    // The data bytes after F4 run to the end of the body; the skip must not
    // go on into whatever follows the chunk.
    const Bytes bytes = test::Cat({B({0x00, 0xF4, 0x01, 0x02}), B({'M', 'T', 'r', 'k'})});
    MemoryByteStream stream(bytes.data(), bytes.size());
    CMIDITrack track;
    // F4 and its two data bytes yield no event, yet the read succeeds. Stopping at 4 leaves the
    // stream on the M of the next chunk's tag.
    ASSERT_TRUE(track.Read(stream, 4));
    EXPECT_EQ(stream.Tell(), 4);
}

TEST(TrackRead, RunningTimeContinuesAcrossBodies) {
    CMIDITrack track;
    ASSERT_TRUE(test::ReadBody(B({0x10, 0xC0, 0x01}), track));
    ASSERT_TRUE(test::ReadBody(B({0x10, 0xC0, 0x02}), track));
    // Each body holds one delta of 0x10, so the second event lands at 16 + 16 = 32 instead of
    // starting again from 0.
    EXPECT_EQ(track.GetEvent(1)->GetTime(), 32);
    EXPECT_EQ(track.GetRunningTime(), 32);
}

TEST(TrackRead, FailsOnBrokenBodies) {
    // The declared length is given apart from the body so that it can exceed the bytes present. In
    // the last case the first delta is exactly 2^31 - 1, which is valid alone; the following delta
    // of 1 is what takes the time out of range.
    const struct {
        const char* name;
        Bytes body;
        uint32_t declared;
    } cases[] = {
        {"channel message cut off", B({0x00, 0x90, 0x3C}), 3},
        {"delta time cut off", B({0x00, 0xC0, 0x01, 0x81}), 4},
        {"event missing after delta", B({0x00}), 1},
        {"meta type missing", B({0x00, 0xFF}), 2},
        {"meta of the wrong length", B({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}), 6},
        {"delta over five bytes", B({0x88, 0x80, 0x80, 0x80, 0x00, 0xC0, 0x01}), 7},
        {"body shorter than declared", B({0x00, 0xC0, 0x01}), 100},
        {"huge declared length", B({0x00, 0xC0, 0x01}), 0xFFFFFFFF},
        {"time past 2^31 - 1", B({0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x01, 0x01, 0xC0, 0x02}), 10},
    };
    for (const auto& c : cases) {
        MemoryByteStream stream(c.body.data(), c.body.size());
        CMIDITrack track;
        EXPECT_FALSE(track.Read(stream, c.declared)) << c.name;
        // A failed read must also leave a description of the problem on the stream, not just
        // return false.
        EXPECT_FALSE(stream.Problem().empty()) << c.name;
    }
}

TEST(TrackWrite, RunningStatusAndClosingEndOfTrack) {
    CMIDITrack track;
    track.AddEvent(new CNoteOn(0, 0, 0x3C, 0x64));
    track.AddEvent(new CNoteOn(0, 0, 0x40, 0x65));
    track.AddEvent(new CNoteOff(480, 0, 0x3C, 0x00));
    // The second note-on shares status 90 and so omits it. The note-off comes 480 ticks later,
    // written 83 60, and needs its own status 80. The final 00 FF 2F 00 is added by the writer, as
    // no such event is in the list.
    EXPECT_EQ(Hex(test::WriteBody(track)), "00 90 3C 64 00 40 65 83 60 80 3C 00 00 FF 2F 00");
}

TEST(TrackWrite, StatusBytesAroundMetaAndExclusiveEvents) {
    // Each expected string ends in the End of Track the writer adds. With one already at tick 10,
    // the added one follows at delta 0, so two appear.
    const struct {
        const char* name;
        std::vector<CEvent*> events;
        const char* bytes;
    } cases[] = {
        {"a meta event leaves the running status in force",
         {new CNoteOn(0, 1, 0x3C, 0x64), new CMarker(0, "m"), new CNoteOn(0, 1, 0x3E, 0x64)},
         "00 91 3C 64 00 FF 06 01 6D 00 3E 64 00 FF 2F 00"},
        {"system exclusive cancels it",
         {new CNoteOn(0, 1, 0x3C, 0x64), new CExclusiveF0(0, B({0xF7})),
          new CNoteOn(0, 1, 0x3E, 0x64)},
         "00 91 3C 64 00 F0 01 F7 00 91 3E 64 00 FF 2F 00"},
        {"a channel change writes the status",
         {new CControlChange(0, 0, 7, 100), new CControlChange(0, 1, 7, 100)},
         "00 B0 07 64 00 B1 07 64 00 FF 2F 00"},
        {"an End of Track in the list is written as well",
         {new CEndOfTrack(10)},
         "0A FF 2F 00 00 FF 2F 00"},
    };
    for (const auto& c : cases) {
        CMIDITrack track;
        for (CEvent* e : c.events) track.AddEvent(e);
        uint32_t length = 0;
        BufferByteStream stream;
        ASSERT_TRUE(track.Write(stream, length)) << c.name;
        EXPECT_EQ(Hex(stream.Bytes()), c.bytes) << c.name;
        // The length reported through the out parameter counts the closing End of Track too.
        EXPECT_EQ(length, stream.Bytes().size()) << c.name;
    }
}

TEST(TrackWrite, UnsortedTimesAreClampedNotReordered) {
    CMIDITrack track;
    // Deltas come from neighbouring events' own times: 100, then 50 - 100 clamped to 0, then 120 -
    // 50 = 70. Reading back gives 100, 100 and 170, so an event after a step backwards lands later
    // than its original time.
    for (int t : {100, 50, 120}) track.AddEvent(new CProgramChange(t, 0, 1));
    CMIDITrack back;
    ASSERT_TRUE(test::ReadBody(test::WriteBody(track), back));
    EXPECT_EQ(back.GetEvent(0)->GetTime(), 100);
    EXPECT_EQ(back.GetEvent(1)->GetTime(), 100);
    EXPECT_EQ(back.GetEvent(2)->GetTime(), 170);
}

TEST(TrackSort, StableByTime) {
    CMIDITrack track;
    CEvent* e[4];
    int times[4] = {10, 0, 10, 0};
    // The pointers are kept in insertion order so the checks below can tell apart events with
    // equal times.
    for (int i = 0; i < 4; ++i) track.AddEvent(e[i] = new CProgramChange(times[i], 0, i));
    track.Sort();
    const auto& items = track.GetEvents().Items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], e[1]);
    EXPECT_EQ(items[1], e[3]);
    EXPECT_EQ(items[2], e[0]);
    EXPECT_EQ(items[3], e[2]);
}

TEST(TrackSort, StableOverManyEqualTimes) {
    // Enough elements that an unstable sort would visibly reorder them;
    // negative times sort before 0.
    CMIDITrack track;
    // The times cycle through -2, 2, 1, 0, -1, giving 400 events for each of the five values.
    for (int i = 0; i < 2000; ++i) track.AddEvent(new CProgramChange((i * 7919) % 5 - 2, 0, 0));
    // The pointers are copied because Sort rearranges the track's own list; this copy preserves
    // the original order for the comparison below.
    std::vector<const CEvent*> before(track.GetEvents().Items().begin(),
                                      track.GetEvents().Items().end());
    track.Sort();
    const auto& items = track.GetEvents().Items();
    for (size_t i = 1; i < items.size(); ++i) {
        ASSERT_LE(items[i - 1]->GetTime(), items[i]->GetTime());
        if (items[i - 1]->GetTime() == items[i]->GetTime()) {
            const auto a = std::find(before.begin(), before.end(), items[i - 1]);
            const auto b = std::find(before.begin(), before.end(), items[i]);
            ASSERT_LT(a, b) << "at " << i;
        }
    }
}

// A small mixed track: program change, two notes with a zero-velocity
// note-on, a note-off, a tempo event.
void FillMixed(CMIDITrack& track) {
    // The times are deliberately out of order, and the four note events sit at indexes 1 to 4. The
    // tests below rely on both these positions and the times.
    track.AddEvent(new CProgramChange(0, 0, 5));
    track.AddEvent(new CNoteOn(0, 0, 60, 100));
    track.AddEvent(new CNoteOn(480, 0, 60, 0));
    track.AddEvent(new CNoteOn(240, 0, 64, 90));
    track.AddEvent(new CNoteOff(960, 0, 64, 0));
    track.AddEvent(new CSetTempo(100, 500000));
}

TEST(TrackNotes, CopyCountAndLastTime) {
    CMIDITrack track;
    FillMixed(track);
    EXPECT_EQ(track.CountNotes(), 2) << "the zero-velocity note-on is not counted";
    // The result is the largest note-on time, not that of the last note-on in the list, which is
    // at 240. The note-off at 960 does not count.
    EXPECT_EQ(track.GetLastNoteTime(), 480) << "but its time is";

    // The caller owns the returned track and must delete it, which drops that track's references
    // but leaves the events alive in the source.
    CMIDITrack* notes = track.CopyNotes();
    ASSERT_EQ(notes->GetEventCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(notes->GetEvent(i), track.GetEvent(i + 1)) << "shared, not cloned";
    }
    // Each shared event now has two holders.
    EXPECT_EQ(notes->GetEvent(0)->AddRef(), 3);
    // AddRef returns the count after adding one, so two holders read as 3. This Release gives back
    // the reference the check itself took.
    notes->GetEvent(0)->Release();
    delete notes;
    // Only the source track holds the event now, so the count reads 1 + 1 = 2.
    EXPECT_EQ(track.GetEvent(1)->AddRef(), 2);
    track.GetEvent(1)->Release();

    CMIDITrack empty;
    empty.AddEvent(new CProgramChange(900, 0, 1));
    // Without notes the answer is 0, whatever the times of the other events.
    EXPECT_EQ(empty.GetLastNoteTime(), 0);
    EXPECT_EQ(empty.CountNotes(), 0);
}

TEST(TrackNotes, ExactClassesOnly) {
    // A class derived from CNoteOn is not a note for CopyNotes.
    struct AccentedNote : CNoteOn {
        using CNoteOn::CNoteOn;
    };
    CMIDITrack track;
    track.AddEvent(new AccentedNote(0, 0, 60, 100));
    track.AddEvent(new CNoteOff(10, 0, 60, 0));
    CMIDITrack* notes = track.CopyNotes();
    // Only the note-off is taken over. CountNotes ignores the derived class as well.
    EXPECT_EQ(notes->GetEventCount(), 1);
    delete notes;
    EXPECT_EQ(track.CountNotes(), 0);
}

TEST(TrackCopies, AddShiftedCopiesMovesOnlyNotesAndSharesNothing) {
    CMIDITrack source;
    FillMixed(source);
    CMIDITrack target;
    target.AddShiftedCopies(&source, 960);
    ASSERT_EQ(target.GetEventCount(), source.GetEventCount());
    // Only the four note events move by 960, for example 480 to 1440, while the program change
    // stays at 0 and the tempo at 100. List order is kept, not sorted again.
    const int expected[] = {0, 960, 1440, 1200, 1920, 100};
    for (int i = 0; i < target.GetEventCount(); ++i) {
        EXPECT_NE(target.GetEvent(i), source.GetEvent(i));
        EXPECT_EQ(target.GetEvent(i)->GetTime(), expected[i]) << i;
        EXPECT_STREQ(target.GetEvent(i)->GetClassName(), source.GetEvent(i)->GetClassName());
    }
    EXPECT_EQ(source.GetEvent(1)->GetTime(), 0) << "source unchanged";

    CMIDITrack plain;
    plain.AddEvents(&source);
    // A null source adds nothing, with or without a shift.
    plain.AddEvents(nullptr);
    plain.AddShiftedCopies(nullptr, 5);
    ASSERT_EQ(plain.GetEventCount(), source.GetEventCount());
    EXPECT_EQ(plain.GetEvent(1)->GetTime(), 0);
    EXPECT_NE(plain.GetEvent(1), source.GetEvent(1));
}

TEST(TrackCopies, CopyingATrackIntoItselfDoublesIt) {
    // The list grows while it is walked.
    CMIDITrack track;
    FillMixed(track);
    track.AddShiftedCopies(&track, 1920);
    // Only the six events present at the start are copied; walking on into the new ones would
    // never end. Index 7 is the copy of the first note, moved from 0 to 1920.
    ASSERT_EQ(track.GetEventCount(), 12);
    EXPECT_EQ(track.GetEvent(7)->GetTime(), 1920);
}

TEST(TrackList, AddInsertReverse) {
    CMIDITrack track;
    // Both calls return the event's reference count after adding, and 0 for a null event, which is
    // not stored.
    EXPECT_EQ(track.AddEvent(nullptr), 0);
    EXPECT_EQ(track.InsertEvent(nullptr), 0);
    CEvent* a = new CProgramChange(0, 0, 1);
    CEvent* b = new CProgramChange(0, 0, 2);
    CEvent* c = new CProgramChange(0, 0, 3);
    EXPECT_EQ(track.AddEvent(a), 1);
    EXPECT_EQ(track.AddEvent(b), 1);
    EXPECT_EQ(track.InsertEvent(c), 1);
    EXPECT_EQ(track.AddEvent(a), 2) << "the same event twice holds two references";
    ASSERT_EQ(track.GetEventCount(), 4);
    // InsertEvent puts the event at the front, so the list is c, a, b, a and reverses to a, b, a,
    // c.
    EXPECT_EQ(track.GetEvent(0), c);
    track.Reverse();
    EXPECT_EQ(track.GetEvent(0), a);
    EXPECT_EQ(track.GetEvent(1), b);
    EXPECT_EQ(track.GetEvent(2), a);
    EXPECT_EQ(track.GetEvent(3), c);
}

}  // namespace
}  // namespace tovi
