/*
 * Checks how phrases and accompaniment tracks are turned into General MIDI form. The lyric test
 * feeds phrase records to PhraseMoraTexts and compares one text per mora. The track tests build a
 * program table from a song record's collection numbers, convert a hand-made track with it, and
 * flatten the result through Read() into plain lists of program changes and notes. Input that the
 * conversion refuses is recognised by the start of its error message.
 */
#include "score/gm_export.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "record/sjis.h"
#include "record/song_file.h"

namespace tovi {
namespace {

// A failed conversion is reported but does not stop the test, which goes on with an empty string.
std::string Sjis(const std::string& utf8) {
    auto sjis = Utf8ToSjis(utf8);
    EXPECT_TRUE(sjis) << utf8;
    return sjis ? *sjis : std::string();
}

// The two mora counts add up to the number of texts: 4 and 3 give seven, 0 and 0 give none. The
// carriage return closes the lyric line, so it sits on the last text that has any lyric, not on
// the empty ones held after it. An empty lyric still puts it on the first mora.
TEST(PhraseMoraTexts, OneTextPerSungMoraAlignedAsTheVoiceSingsThem) {
    struct Case {
        const char* lyric;
        int extensionCount, firstMoraCount, secondMoraCount;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"ヨルノミナトニ", 0, 4, 3, {"ヨ", "ル", "ノ", "ミ", "ナ", "ト", "ニ\r"}},
        {"キャク", 0, 2, 0, {"キャ", "ク\r"}},
        {"ヨー", 0, 2, 0, {"ヨ", "ー\r"}},
        {"ノッテ", 0, 3, 0, {"ノ", "ッ", "テ\r"}},
        // Extensions hold the mora before the last (before its closure).
        {"カサ", -2, 4, 0, {"カ", "", "", "サ\r"}},
        {"マッテ", -1, 4, 0, {"マ", "", "ッ", "テ\r"}},
        // Padding holds the last mora; text past the phrase's moras, or
        // that the voice cannot sing, stays on the line.
        {"カサ", 0, 4, 0, {"カ", "サ\r", "", ""}},
        {"カサタ", 0, 2, 0, {"カ", "サタ\r"}},
        {"カか", 0, 2, 0, {"カか\r", ""}},
        {"", 0, 2, 0, {"\r", ""}},
        {"カサ", 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        UPhraseData phrase{};
        SetFieldText(phrase.lyric, Sjis(c.lyric));
        phrase.extensionCount = static_cast<int8_t>(c.extensionCount);
        phrase.firstMoraCount = static_cast<int8_t>(c.firstMoraCount);
        phrase.secondMoraCount = static_cast<int8_t>(c.secondMoraCount);
        EXPECT_EQ(PhraseMoraTexts(phrase), c.texts) << c.lyric << " " << c.extensionCount << " "
                                                    << c.firstMoraCount << "/" << c.secondMoraCount;
    }
}

using Change = std::tuple<int32_t, int, int>;  // tick, channel, program
using Note = std::tuple<int32_t, int, int>;    // tick, channel, key

struct Converted {
    std::vector<Change> programs;
    std::vector<Note> notes;
    bool bankSelects = false;
    bool startsWithGmOn = false;
};

// Keeps the order of the track's event list, so the expected lists below fix the order of events
// as well as their content.
Converted Read(const CMIDITrack& track) {
    Converted out;
    for (const CEvent* event : track.GetEvents().Items()) {
        if (const auto* pc = dynamic_cast<const CProgramChange*>(event))
            out.programs.emplace_back(pc->GetTime(), pc->GetChannel(), pc->GetProgram());
        // Controllers 0 and 32 are the two halves of a MIDI bank select.
        if (const auto* cc = dynamic_cast<const CControlChange*>(event))
            out.bankSelects |= cc->GetController() == 0 || cc->GetController() == 32;
        // A note-on with velocity 0 acts as a note-off in MIDI, so it is not counted as a note.
        if (const auto* on = dynamic_cast<const CNoteOn*>(event); on && on->GetVelocity() > 0)
            out.notes.emplace_back(on->GetTime(), on->GetChannel(), on->GetKey());
    }
    const auto* first =
        track.GetEventCount() > 0 ? dynamic_cast<const CExclusiveF0*>(track.GetEvent(0)) : nullptr;
    // This payload is the General MIDI System On message without its leading F0; it has to be the
    // very first event.
    out.startsWithGmOn =
        first && first->GetPayload() == std::vector<uint8_t>{0x7E, 0x7F, 0x09, 0x01, 0xF7};
    return out;
}

// Adds the note-off straight after its note-on, 240 ticks later in time, so a track with several
// notes needs Sort() afterwards.
void AddNote(CMIDITrack& track, int32_t tick, uint8_t channel, uint8_t key) {
    track.AddEvent(new CNoteOn(tick, channel, key, 100));
    track.AddEvent(new CNoteOff(tick + 240, channel, key, 0));
}

// Puts the collection numbers in the first slots and 255 in the rest, which the tests count on to
// add no instrument. The list must not be longer than instrumentSet.
USongData RecordWith(std::vector<uint8_t> collections) {
    USongData record = MakeEmptySongRecord();
    std::fill(std::begin(record.instrumentSet), std::end(record.instrumentSet), 255);
    std::copy(collections.begin(), collections.end(), record.instrumentSet);
    return record;
}

TEST(MakeGmAccompanimentTrack, NamesTheProgramOfTheCollectionThatPlaysAndNothingOurSynthMutes) {
    // 01_acg then 01_electone (both program 1: the later plays), the room
    // drum kit, and acg.dl_ for program 0; no collection for program 3.
    const GmProgramTable programs = GmProgramsOf(RecordWith({0, 1, 26, 29}));
    CMIDITrack track;
    track.AddEvent(new CProgramChange(0, 1, 1));
    track.AddEvent(new CControlChange(0, 1, 0, 0));
    track.AddEvent(new CControlChange(0, 1, 32, 0));
    track.AddEvent(new CProgramChange(0, 3, 3));
    track.AddEvent(new CProgramChange(0, 9, 9));
    AddNote(track, 0, 0, 60);  // channel 0 never changes program: program 0 plays
    AddNote(track, 0, 1, 62);
    AddNote(track, 0, 3, 64);  // silent here, so left out
    AddNote(track, 480, 9, 36);
    track.AddEvent(new CProgramChange(960, 3, 0));
    AddNote(track, 960, 3, 65);
    track.Sort();

    auto gm = MakeGmAccompanimentTrack(track, programs);
    ASSERT_TRUE(gm) << gm.error().message;
    const Converted out = Read(**gm);
    EXPECT_TRUE(out.startsWithGmOn);
    EXPECT_FALSE(out.bankSelects);
    // Channel 0 gets a program change although the source has none, because its note needs program
    // 0 named. Channel 3 has no entry at tick 0: program 3 has no collection, so both the change
    // and the note at that tick are gone, and the channel first appears at 960.
    EXPECT_EQ(out.programs, (std::vector<Change>{{0, 1, 16}, {0, 9, 8}, {0, 0, 25}, {960, 3, 25}}));
    EXPECT_EQ(out.notes, (std::vector<Note>{{0, 0, 60}, {0, 1, 62}, {480, 9, 36}, {960, 3, 65}}));
}

// Channels are counted from 0 in the events and from 1 in the messages, so channel 2 is reported
// as channel 3 and the drum channel 9 as channel 10.
TEST(MakeGmAccompanimentTrack, RefusesDrumsOffChannelTenAndAnInstrumentOnIt) {
    const GmProgramTable programs = GmProgramsOf(RecordWith({0, 25}));
    const struct {
        uint8_t channel, program;
        const char* named;
    } cases[] = {{2, 9, "channel 3 plays standard drum kit"},
                 {9, 1, "channel 10 plays nylon-string acoustic guitar"}};
    for (const auto& c : cases) {
        CMIDITrack track;
        track.AddEvent(new CProgramChange(0, c.channel, c.program));
        AddNote(track, 0, c.channel, 40);
        auto gm = MakeGmAccompanimentTrack(track, programs);
        ASSERT_FALSE(gm) << c.named;
        EXPECT_EQ(gm.error().message.rfind(c.named, 0), 0u) << gm.error().message;
    }
}

}  // namespace
}  // namespace tovi
