/*
 * Checks single MIDI events: how status, controller and meta type bytes choose a class, how fields
 * are decoded, and how events are written back and copied. Most reading tests wrap a few bytes in
 * a track body through ReadOne, look at the event that comes out, and compare its written bytes
 * with the input. The copying tests build events directly and compare Clone, CreateBlank and
 * CopyFrom, which carry over different amounts of the source. Events are reference counted; those
 * made here start at 0 and are deleted directly, while those that were read belong to their track.
 */
#include "midi/event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "midi/meta_events.h"
#include "midi/track.h"
#include "tests/midi/midi_bytes.h"

namespace tovi {
namespace {

using test::B;
using test::Bytes;
using test::Hex;

// Deletes an event whose count was never raised.
struct EventDeleter {
    void operator()(CEvent* e) const { delete e; }
};
using EventPtr = std::unique_ptr<CEvent, EventDeleter>;

// Reads one event from a track body "00 <bytes>"; null when the read fails
// or yields no single event.
struct ReadOne {
    explicit ReadOne(const Bytes& eventBytes) {
        // The 00 in front is the delta time that a track body needs before each event.
        ok = test::ReadBody(test::Cat({B({0x00}), eventBytes}), track);
        // The pointer is borrowed from the track, so it is valid only while this ReadOne lives.
        if (ok && track.GetEventCount() == 1) event = track.GetEvent(0);
    }
    CMIDITrack track;
    bool ok = false;
    CEvent* event = nullptr;
};

// For messages with a single data byte, such as program changes, data2 is expected to be 0.
struct ChannelCase {
    Bytes bytes;
    std::string className;
    int channel;
    int data1;
    int data2;
};

TEST(ChannelMessages, DispatchOnStatusAndController) {
    // The high half of the status picks the class and the low half is the channel, so 9F is a
    // note-on for channel 15. For status B the first data byte decides as well: 119 is still a
    // control change, while 120 and up are channel mode messages.
    const ChannelCase cases[] = {
        {B({0x81, 0x3C, 0x40}), "CNoteOff", 1, 0x3C, 0x40},
        {B({0x9F, 0x3C, 0x64}), "CNoteOn", 15, 0x3C, 0x64},
        {B({0x90, 0x3C, 0x00}), "CNoteOn", 0, 0x3C, 0},  // velocity 0 stays a note-on
        {B({0xA2, 0x40, 0x10}), "CPolyKeyPressure", 2, 0x40, 0x10},
        {B({0xB1, 0x77, 0x00}), "CControlChange", 1, 119, 0},
        {B({0xB1, 0x78, 0x00}), "CChannelModeMessage", 1, 120, 0},
        {B({0xB1, 0x79, 0x00}), "CChannelModeMessage", 1, 121, 0},
        {B({0xB1, 0x7F, 0x00}), "CChannelModeMessage", 1, 127, 0},
        {B({0xC4, 0x05}), "CProgramChange", 4, 5, 0},
        {B({0xD5, 0x33}), "CChannelPressure", 5, 0x33, 0},
        {B({0xE3, 0x00, 0x40}), "CPitchBendChange", 3, 0x00, 0x40},
    };
    for (const auto& c : cases) {
        ReadOne r(c.bytes);
        ASSERT_NE(r.event, nullptr) << Hex(c.bytes);
        EXPECT_EQ(r.event->GetClassName(), c.className) << Hex(c.bytes);
        auto* message = dynamic_cast<CMIDIMessage*>(r.event);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->GetChannel(), c.channel) << Hex(c.bytes);
        EXPECT_EQ(message->GetData1(), c.data1) << Hex(c.bytes);
        EXPECT_EQ(message->GetData2(), c.data2) << Hex(c.bytes);
        // This also shows that one-byte messages write no second data byte, even though GetData2
        // answers 0 for them.
        EXPECT_EQ(Hex(test::EventBytes(*r.event)), Hex(c.bytes)) << "writes back unchanged";
    }
}

TEST(ChannelMessages, PitchBendValueFromDataBytes) {
    // The first data byte holds the low seven bits and the second the high seven, with 8192 as the
    // centre: 00 40 is 64 * 128 - 8192 = 0, and 01 00 is 1 - 8192 = -8191.
    const struct {
        Bytes bytes;
        int value;
    } cases[] = {
        {B({0xE3, 0x00, 0x40}), 0},
        {B({0xE3, 0x7F, 0x7F}), 8191},
        {B({0xE3, 0x00, 0x00}), -8192},
        {B({0xE3, 0x01, 0x00}), -8191},
    };
    for (const auto& c : cases) {
        ReadOne r(c.bytes);
        // Casting a null event gives null again, so the check below catches a failed read as well
        // as a wrong class.
        auto* bend = dynamic_cast<CPitchBendChange*>(r.event);
        ASSERT_NE(bend, nullptr) << Hex(c.bytes);
        EXPECT_EQ(bend->GetValue(), c.value) << Hex(c.bytes);
        // Clone recomputes the data bytes from the value.
        EventPtr clone(bend->Clone());
        EXPECT_EQ(Hex(test::EventBytes(*clone)), Hex(c.bytes));
    }
}

TEST(ChannelMessages, WrittenDataBytesNeverCarryTheHighBit) {
    // A transposition in 8-bit arithmetic can leave a key above 127; written
    // as it stands, the reader would take it for a status byte.
    CNoteOn note(0, 0, 200, 0x90);
    // Only the low seven bits are written: 200 is C8 and becomes 48, and the velocity 90 becomes
    // 10.
    EXPECT_EQ(Hex(test::EventBytes(note)), "90 48 10");
    EXPECT_EQ(note.GetKey(), 200) << "the event itself keeps its value";
}

// One meta event and its expected outcome; className is not looked at when ok is false.
struct MetaCase {
    Bytes bytes;  // from the type byte on
    bool ok;
    std::string className;
};

TEST(MetaEvents, TypeTableAndLengthRules) {
    // Types with a fixed layout refuse any other length, while text types accept an empty payload.
    // End of Track is the lenient one: it is read with or without a payload byte, and that byte is
    // kept for writing. Types without a class of their own become CUnknownMeta, even above 7F.
    const MetaCase cases[] = {
        {B({0x00, 0x02, 0x01, 0x02}), true, "CSequenceNumber"},
        {B({0x00, 0x00}), false, ""},  // empty sequence number
        {B({0x00, 0x03, 1, 2, 3}), false, ""},
        {B({0x01, 0x03, 'a', 'b', 'c'}), true, "CGeneralPurposeText"},
        {B({0x02, 0x00}), true, "CCopyrightNotice"},
        {B({0x03, 0x01, 'x'}), true, "CTrackName"},
        {B({0x04, 0x01, 'x'}), true, "CInstrumentName"},
        {B({0x05, 0x00}), true, "CLyric"},
        {B({0x06, 0x01, 'x'}), true, "CMarker"},
        {B({0x07, 0x01, 'x'}), true, "CCuePoint"},
        {B({0x08, 0x01, 'x'}), true, "CProgramName"},
        {B({0x09, 0x01, 'x'}), true, "CDeviceName"},
        {B({0x0A, 0x01, 'x'}), true, "CText0A"},
        {B({0x0F, 0x01, 'x'}), true, "CText0F"},
        {B({0x20, 0x01, 0x05}), true, "CChannelPrefix"},
        {B({0x20, 0x02, 0x05, 0x00}), false, ""},
        {B({0x21, 0x01, 0x00}), true, "CMIDIPort"},
        {B({0x21, 0x00}), false, ""},
        {B({0x2F, 0x00}), true, "CEndOfTrack"},
        {B({0x2F, 0x01, 0x00}), true, "CEndOfTrack"},
        {B({0x51, 0x03, 0x07, 0xA1, 0x20}), true, "CSetTempo"},
        {B({0x51, 0x02, 0x07, 0xA1}), false, ""},
        {B({0x54, 0x05, 0x60, 0, 0, 0, 0}), true, "CSMPTEOffset"},
        {B({0x54, 0x04, 0x60, 0, 0, 0}), false, ""},
        {B({0x58, 0x04, 4, 2, 24, 8}), true, "CTimeSignature"},
        {B({0x58, 0x03, 4, 2, 24}), false, ""},
        {B({0x59, 0x02, 0xFD, 0x00}), true, "CKeySignature"},
        {B({0x59, 0x01, 0xFD}), false, ""},
        {B({0x7F, 0x03, 0x43, 0x7B, 0x01}), true, "CSequencerSpecific"},
        {B({0x7E, 0x01, 0x00}), true, "CUnknownMeta"},
        {B({0x90, 0x00}), true, "CUnknownMeta"},
        {B({0x05, 0x04, 'a', 'b'}), false, ""},  // payload cut off
        {B({0x05}), false, ""},                  // length missing
    };
    for (const auto& c : cases) {
        const Bytes event = test::Cat({B({0xFF}), c.bytes});
        ReadOne r(event);
        ASSERT_EQ(r.ok, c.ok) << Hex(event);
        if (!c.ok) {
            // A refused event must not be left half read in the track.
            EXPECT_EQ(r.track.GetEventCount(), 0);
            continue;
        }
        ASSERT_NE(r.event, nullptr);
        EXPECT_EQ(r.event->GetClassName(), c.className) << Hex(event);
        // The cast is unchecked, which is sound only because each class accepted in the table is a
        // meta event.
        EXPECT_EQ(static_cast<CMeta*>(r.event)->GetType(), c.bytes[0]);
        EXPECT_EQ(Hex(test::EventBytes(*r.event)), Hex(event)) << "writes back unchanged";
    }
}

TEST(MetaEvents, DecodedValues) {
    ReadOne tempo(B({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}));
    // The payload is big-endian: 7 * 65536 + 161 * 256 + 32 = 500000.
    EXPECT_EQ(dynamic_cast<CSetTempo&>(*tempo.event).GetTempo(), 500000);
    ReadOne key(B({0xFF, 0x59, 0x02, 0xFD, 0x00}));
    // The key byte is signed, so FD means -3, three flats.
    EXPECT_EQ(dynamic_cast<CKeySignature&>(*key.event).GetKey(), -3);
    ReadOne number(B({0xFF, 0x00, 0x02, 0x01, 0x02}));
    EXPECT_EQ(dynamic_cast<CSequenceNumber&>(*number.event).GetNumber(), 258);
    ReadOne bigTempo(B({0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}));
    // The largest three-byte value must stay positive: the top bit of the first byte is not a
    // sign.
    EXPECT_EQ(dynamic_cast<CSetTempo&>(*bigTempo.event).GetTempo(), 0xFFFFFF);
}

TEST(MetaEvents, SettersKeepThePayloadThatIsWritten) {
    // 60000000 / 70 is cut to 857142, which is 0D 14 36 in hexadecimal.
    EXPECT_EQ(Hex(test::EventBytes(CSetTempo(0, 60000000 / 70))), "FF 51 03 0D 14 36");
    // The minor flag becomes the second payload byte, after the signed key.
    EXPECT_EQ(Hex(test::EventBytes(CKeySignature(0, -3, true))), "FF 59 02 FD 01");
    EXPECT_EQ(Hex(test::EventBytes(CSequenceNumber(0, 258))), "FF 00 02 01 02");
    EXPECT_EQ(Hex(test::EventBytes(CLyric(0, ""))), "FF 05 00");
    // The 2 is a power of two, so this is 3/4 time; the last two bytes, 24 and 8, are filled in by
    // MakeTimeSignature. The EventPtr frees the event once the statement ends.
    EXPECT_EQ(Hex(test::EventBytes(*EventPtr(MakeTimeSignature(0, 3, 2)))), "FF 58 04 03 02 18 08");
}

TEST(MetaEvents, HugeDeclaredLengthFailsWithoutAllocatingIt) {
    // FF 01, length 2^31 - 1, three bytes present.
    ReadOne r(B({0xFF, 0x01, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'}));
    EXPECT_FALSE(r.ok);
    // The same length on a system exclusive, with one byte present, goes through another event
    // class and must fail too.
    ReadOne sysex(B({0xF0, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x7E}));
    EXPECT_FALSE(sysex.ok);
}

TEST(SystemExclusive, PayloadKeptWithItsClosingByte) {
    const Bytes f0 = B({0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    ReadOne r(f0);
    ASSERT_NE(r.event, nullptr);
    EXPECT_STREQ(r.event->GetClassName(), "CExclusiveF0");
    // The length 05 counts the closing F7, so that byte is part of the payload and is not added on
    // writing.
    EXPECT_EQ(static_cast<CExclusive*>(r.event)->GetPayload().back(), 0xF7);
    EXPECT_EQ(Hex(test::EventBytes(*r.event)), Hex(f0));

    // A length of zero is valid here and gives an empty payload, not a failed read.
    ReadOne f7(B({0xF7, 0x00}));
    ASSERT_NE(f7.event, nullptr);
    EXPECT_STREQ(f7.event->GetClassName(), "CExclusiveF7");
    EXPECT_TRUE(static_cast<CExclusive*>(f7.event)->GetPayload().empty());
}

// One of every class, with non-zero fields, to check that Clone copies each.
std::vector<EventPtr> OneOfEach() {
    std::vector<EventPtr> events;
    // Takes ownership of the event. Time and order are set here to values other than zero, so a
    // Clone that forgets either one is noticed.
    auto add = [&](CEvent* e) {
        e->SetTime(1234);
        e->SetOrder(7);
        events.emplace_back(e);
    };
    add(new CNoteOff(0, 3, 60, 64));
    add(new CNoteOn(0, 3, 60, 100));
    add(new CPolyKeyPressure(0, 4, 61, 10));
    add(new CControlChange(0, 5, 7, 100));
    add(new CChannelModeMessage(0, 5, 123, 0));
    add(new CProgramChange(0, 6, 42));
    add(new CChannelPressure(0, 7, 33));
    add(new CPitchBendChange(0, 8, -1000));
    add(new CExclusiveF0(0, B({0x7E, 0x7F, 0xF7})));
    add(new CExclusiveF7(0, B({0x01})));
    // The types 00, 51 and 59 are missing from this list because their classes also hold a decoded
    // value; they are added below through constructors that set value and payload together. 44 and
    // A0 stand for unknown types.
    for (int type : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                     0x0D, 0x0E, 0x0F, 0x20, 0x21, 0x2F, 0x54, 0x58, 0x7F, 0x44, 0xA0}) {
        CText* meta = CreateMetaEvent(0, static_cast<uint8_t>(type));
        // A negative result means that the type has no fixed length; three filler bytes are used
        // then. The filler is not zero, so that a lost payload shows up in the written bytes.
        const int required = meta->RequiredLength();
        meta->SetPayload(Bytes(static_cast<size_t>(required < 0 ? 3 : required), 0x11));
        add(meta);
    }
    add(new CSequenceNumber(0, 258));
    add(new CSetTempo(0, 500000));
    add(new CKeySignature(0, -3, false));
    return events;
}

TEST(Clone, CopiesClassFieldsAndPayloadOfEveryClass) {
    for (const EventPtr& source : OneOfEach()) {
        EventPtr clone(source->Clone());
        ASSERT_NE(clone, nullptr) << source->GetClassName();
        EXPECT_NE(clone.get(), source.get());
        EXPECT_STREQ(clone->GetClassName(), source->GetClassName());
        EXPECT_EQ(clone->GetTime(), 1234) << source->GetClassName();
        EXPECT_EQ(clone->GetOrder(), 7) << source->GetClassName();
        EXPECT_EQ(Hex(test::EventBytes(*clone)), Hex(test::EventBytes(*source)))
            << source->GetClassName();
        // A new event: count 0, so the first AddRef gives 1.
        EXPECT_EQ(clone->AddRef(), 1);
        // The count falls back to 0 and the event deletes itself, so the unique_ptr has to let go
        // of the pointer without deleting it again.
        clone->Release();
        (void)clone.release();  // Release has freed it
    }
}

TEST(Clone, DecodedValuesAndIndependenceFromTheSource) {
    CSetTempo tempo(480, 500000);
    EventPtr clone(tempo.Clone());
    auto& copy = dynamic_cast<CSetTempo&>(*clone);
    EXPECT_EQ(copy.GetTempo(), 500000);
    // The decoded tempo and the payload are separate state: the first is what callers read, the
    // second is what gets written, and a clone needs both.
    EXPECT_EQ(copy.GetPayload(), B({0x07, 0xA1, 0x20}));
    copy.SetTime(960);
    // Moving the copy in time must not move the source.
    EXPECT_EQ(tempo.GetTime(), 480);

    CKeySignature key(0, -3, false);
    EXPECT_EQ(dynamic_cast<CKeySignature&>(*EventPtr(key.Clone())).GetKey(), -3);
    CSequenceNumber number(0, 258);
    EXPECT_EQ(dynamic_cast<CSequenceNumber&>(*EventPtr(number.Clone())).GetNumber(), 258);
}

TEST(CreateBlank, SameClassWithEveryFieldZero) {
    CLyric lyric(100, "la");
    EventPtr blank(lyric.CreateBlank());
    ASSERT_STREQ(blank->GetClassName(), "CLyric");
    // The class alone does not set the meta type: a blank lyric has type 0 until something fills
    // it in, unlike the clone checked below, which has 05.
    EXPECT_EQ(static_cast<CLyric&>(*blank).GetType(), 0);
    EXPECT_TRUE(static_cast<CLyric&>(*blank).GetPayload().empty());
    EXPECT_EQ(blank->GetTime(), 0);
    EXPECT_EQ(static_cast<CLyric&>(*EventPtr(lyric.Clone())).GetType(), 0x05);

    EventPtr bare(CEvent(5).CreateBlank());
    EXPECT_STREQ(bare->GetClassName(), "CEvent");
    EXPECT_EQ(bare->GetStatus(), 0);
    // A bare CEvent has no data to write, so only its zero status byte comes out.
    EXPECT_EQ(test::EventBytes(*bare), B({0x00}));
}

TEST(CopyFrom, RefusesAnotherClassInsteadOfReadingForeignFields) {
    CNoteOn on(10, 1, 60, 100);
    CNoteOff off(20, 2, 62, 0);
    // Note-on and note-off carry the same kinds of field, yet the class must match exactly. A
    // refused copy returns false and leaves the target as it was, here still at time 10.
    EXPECT_FALSE(on.CopyFrom(off));
    EXPECT_EQ(on.GetTime(), 10);
    CSetTempo tempo(0, 500000);
    EXPECT_FALSE(on.CopyFrom(tempo));
    // Channel messages other than notes copy time, order and channel.
    CControlChange cc(5, 3, 7, 100);
    CControlChange target;
    ASSERT_TRUE(target.CopyFrom(cc));
    EXPECT_EQ(target.GetTime(), 5);
    EXPECT_EQ(target.GetChannel(), 3);
    // The controller stays 0 although the source has 7, and CopyFrom still returns true. Use Clone
    // where the data bytes are needed too.
    EXPECT_EQ(target.GetController(), 0);
}

}  // namespace
}  // namespace tovi
