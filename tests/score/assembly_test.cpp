/*
 * Builds whole songs from a folder of small MIDI and text files and checks the notes of the
 * finished scores. CEnkaSongTrack, which lays components end to end on a running position, is
 * tested alone first. The other tests run CSongScores::Build, or its steps in the order
 * BuildComponentTracks, BuildPlayLists, GenerateScores, and then read the full accompaniment,
 * guitar and vocal scores, each a single track. At 480 ticks a quarter a bar is 1920 ticks, a
 * two-bar phrase 3840 and the four-bar intro 7680; the expected ticks are sums of these.
 */
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "score/enka_midi.h"
#include "score/song_scores.h"
#include "tests/score/score_fixture.h"

namespace tovi {
namespace {

using test::MusicFolder;
using test::NoteEvent;
using test::NoteEvents;
using test::NoteOns;
using test::StandardRecord;

// EXPECT does not leave the function, so a null score is reported and then still dereferenced:
// callers must pass a score that was built.
const CMIDITrack& Track(CToviMIDIData* score) {
    EXPECT_NE(score, nullptr);
    EXPECT_EQ(score->GetTrackCount(), 1);
    return *score->GetTrack(0);
}

// Keeps the order of the track, so callers can pick a note by index, such as the first chord of
// verse 2.
std::vector<NoteEvent> OnsOfChannel(const CMIDITrack& track, int channel) {
    std::vector<NoteEvent> ons;
    for (const NoteEvent& n : NoteOns(track))
        if (n.channel == channel) ons.push_back(n);
    return ons;
}

std::vector<int32_t> Ticks(const std::vector<NoteEvent>& notes) {
    std::vector<int32_t> ticks;
    for (const NoteEvent& n : notes) ticks.push_back(n.tick);
    return ticks;
}

TEST(CEnkaSongTrack, TwoBarComponentsWithAThirdBarStartOneBarEarly) {
    // Notes in bars 1 and 3 (c = 3), or only in bars 1 and 2 (c = 2).
    std::unique_ptr<CMIDITrack> pickup(
        test::MakeNoteTrack({{100, 200, 3, 60}, {3900, 4000, 3, 62}}));
    std::unique_ptr<CMIDITrack> plain(
        test::MakeNoteTrack({{100, 200, 3, 60}, {3800, 3830, 3, 62}}));
    struct Case {
        const CMIDITrack* track;
        int bars;
        int32_t position;
        std::vector<int32_t> onTicks;
    };
    // The early start subtracts one bar: 3840 + 100 - 1920 = 2020 and 3840 + 3900 - 1920 = 5820.
    // At position 0 the first note would fall at -1820 and is dropped, while the second lands at
    // 3900 - 1920 = 1980.
    const Case cases[] = {
        {pickup.get(), 2, 3840, {2020, 5820}},  // one bar early
        {plain.get(), 2, 3840, {3940, 7640}},
        {pickup.get(), 4, 3840, {3940, 7740}},  // 4-bar components never start early
        {pickup.get(), 2, 0, {1980}},           // the early bar at tick 0 is lost
    };
    for (const Case& c : cases) {
        CEnkaSongTrack track(5);
        track.SetRunningTime(c.position);
        track.AddComponentTrack(c.track, c.bars, 2);
        EXPECT_EQ(Ticks(NoteOns(track)), c.onTicks) << c.bars << " bars at " << c.position;
        EXPECT_EQ(track.GetPosition(), c.position + c.bars * 1920)
            << "the early bar does not count";
        for (const NoteEvent& n : NoteEvents(track)) {
            // The track's own channel 5 replaces the component's 3, and the last argument, 2,
            // transposes 60 and 62 to 62 and 64.
            EXPECT_EQ(n.channel, 5);
            EXPECT_TRUE(n.key == 62 || n.key == 64);
        }
    }
    CEnkaSongTrack empty(0);
    empty.AddComponentTrack(nullptr, 2, 0);
    EXPECT_EQ(empty.GetPosition(), 3840) << "a pattern without a track keeps later bars in place";
    EXPECT_EQ(empty.GetEventCount(), 0);
}

// Gives each test its own freshly written standard library, so a test may overwrite or remove
// files before it calls Build without disturbing the others.
class SongScoresTest : public ::testing::Test {
  protected:
    void SetUp() override { folder.WriteStandardLibrary(); }

    // Returns the scores even when the build fails. A test that expects failure passes false and
    // then reads the stage and detail from lastStatus.
    std::unique_ptr<CSongScores> Build(const USongData& record, bool expectOk = true) {
        auto scores = std::make_unique<CSongScores>(record);
        const Status status = scores->Build(folder.RootText());
        EXPECT_EQ(static_cast<bool>(status), expectOk) << status.error().message;
        lastStatus = status;
        return scores;
    }

    MusicFolder folder;
    Status lastStatus = Status::Ok();
};

TEST_F(SongScoresTest, EveryScoreStartsWithTheTempoAndTheSetUpOfChannels1To15) {
    const auto scores = Build(StandardRecord());
    for (CToviMIDIData* score :
         {scores->GetOkeScore(), scores->GetGuitarScore(), scores->GetVocalScore()}) {
        EXPECT_EQ(score->GetHeader().GetFormat(), 0);
        EXPECT_EQ(score->GetHeader().GetDivision(), 480);
        const auto& events = Track(score).GetEvents();
        ASSERT_GE(events.GetCount(), 46);
        const auto* tempo = dynamic_cast<const CSetTempo*>(events.GetAt(0));
        ASSERT_NE(tempo, nullptr);
        // Microseconds per quarter note: 60,000,000 / 600,000 is 100 quarters a minute.
        EXPECT_EQ(tempo->GetTempo(), 600000);
        EXPECT_EQ(tempo->GetTime(), 0);
        // Three events per channel follow the tempo at index 0: channel 1 takes indexes 1 to 3 and
        // channel 15 takes 43 to 45, which makes 1 + 45 = 46. The order program, bank, fine bank
        // is part of what is checked.
        for (int c = 1; c <= 15; ++c) {
            const CEvent* program = events.GetAt(3 * c - 2);
            const CEvent* bank = events.GetAt(3 * c - 1);
            const CEvent* fine = events.GetAt(3 * c);
            // typeid asks for the exact class, which the static casts below rely on.
            ASSERT_EQ(typeid(*program), typeid(CProgramChange)) << c;
            ASSERT_EQ(typeid(*bank), typeid(CControlChange)) << c;
            ASSERT_EQ(typeid(*fine), typeid(CControlChange)) << c;
            for (const CEvent* e : {program, bank, fine}) {
                EXPECT_EQ(e->GetTime(), 0);
                EXPECT_EQ(static_cast<const CMIDIMessage*>(e)->GetChannel(), c);
            }
            EXPECT_EQ(static_cast<const CProgramChange*>(program)->GetProgram(), c);
            EXPECT_EQ(static_cast<const CControlChange*>(bank)->GetController(), 0);
            EXPECT_EQ(static_cast<const CControlChange*>(bank)->GetValue(), 0);
            // Controllers 0 and 32 are the coarse and fine halves of MIDI bank select; the fine
            // half is one less than the channel.
            EXPECT_EQ(static_cast<const CControlChange*>(fine)->GetController(), 32);
            EXPECT_EQ(static_cast<const CControlChange*>(fine)->GetValue(), c - 1);
        }
        EXPECT_NE(typeid(*events.GetAt(46)), typeid(CControlChange)) << "exactly 46 set-up events";
    }
}

TEST_F(SongScoresTest, VersesFollowTheIntroOrTheLastBarAndTheOutroClosesTheScore) {
    const auto scores = Build(StandardRecord(20));
    ASSERT_EQ(scores->GetPlayListCount(), 2);
    ASSERT_EQ(scores->GetPlayList(0)->GetCount(), 10);
    // Full accompaniment. Verse 1: intro at 0, body at 7680, 10 phrases of 2 bars.
    // The body's last note-on is bar 23 (44160), so verse 2's intro starts at 46080
    // and its body at 53760; the outro follows at the bar after 53760 + 36480.
    const CMIDITrack& oke = Track(scores->GetOkeScore());
    EXPECT_EQ(Ticks(OnsOfChannel(oke, 2)), (std::vector<int32_t>{0, 46080}));     // intro bass
    EXPECT_EQ(Ticks(OnsOfChannel(oke, 6)), (std::vector<int32_t>{7680, 53760}));  // och layer
    const auto chords = OnsOfChannel(oke, 1);
    // Two chords a phrase, ten phrases a verse and two verses make 40, so index 20 is the first
    // chord of verse 2.
    ASSERT_EQ(chords.size(), 40u);
    EXPECT_EQ(chords[0], (NoteEvent{7680, true, 1, 60}));
    EXPECT_EQ(chords[1], (NoteEvent{9600, true, 1, 67}));
    EXPECT_EQ(chords[20].tick, 53760);
    const auto drums = OnsOfChannel(oke, 9);
    ASSERT_EQ(drums.size(), 2u + 40u);  // intro hi-hats and two kicks per phrase
    EXPECT_EQ(drums[0], (NoteEvent{480, true, 9, 42}));
    EXPECT_EQ(drums[1], (NoteEvent{7680, true, 9, 36}));
    const auto outro = OnsOfChannel(oke, 0);
    // The last chord starts at 90240, the beginning of bar 47 counted from 0, so the outro takes
    // the next bar, 48 * 1920 = 92160. It plays once, after the last verse, whereas the intro
    // plays before each verse.
    EXPECT_EQ(outro, (std::vector<NoteEvent>{{92160, true, 0, 74}}));

    // Guitar: the chord intro and outro patterns (channel 0) and the chords only.
    const CMIDITrack& guitar = Track(scores->GetGuitarScore());
    EXPECT_EQ(
        OnsOfChannel(guitar, 0),
        (std::vector<NoteEvent>{{0, true, 0, 48}, {46080, true, 0, 48}, {92160, true, 0, 50}}));
    EXPECT_EQ(OnsOfChannel(guitar, 1).size(), 40u);
    EXPECT_TRUE(OnsOfChannel(guitar, 9).empty());

    // Vocal: no intro, verse 1 at 0. The melody's last note-on (35520) lies in
    // the first bar of its last phrase; verse 2 still starts where the
    // accompaniment's does, 46080, so the voice comes in with its body at 53760.
    const CMIDITrack& vocal = Track(scores->GetVocalScore());
    const auto melody = OnsOfChannel(vocal, 0);
    ASSERT_EQ(melody.size(), 40u);
    EXPECT_EQ(melody[0], (NoteEvent{0, true, 0, 64}));
    EXPECT_EQ(melody[1].tick, 960);
    EXPECT_EQ(melody[2].tick, 3840);
    // Vocal ticks leave out the first intro: tick 0 here goes with 7680 in the accompaniment. Tick
    // 46080 is therefore the accompaniment's 53760, where the body of verse 2 begins.
    EXPECT_EQ(melody[20].tick, 38400 + 7680);
    const auto mora = OnsOfChannel(vocal, 1);
    ASSERT_EQ(mora.size(), 40u);
    EXPECT_EQ(mora[0], (NoteEvent{0, true, 1, 70}));
}

TEST_F(SongScoresTest, TheVoiceFollowsTheVersesOfTheAccompanimentThatPlays) {
    // An och layer reaching into the bar after the body pushes the full
    // accompaniment's second verse one bar later than the guitar's.
    folder.Midi("och/e_01.mi_", {{}, {{0, 3840, 6, 76}, {46500, 46600, 6, 76}}});
    // In the full score the late och note falls at 7680 + 46500 = 54180, inside the bar that
    // starts at 53760, so verse 2 moves on to 55680. The guitar score has no och layer; its last
    // chord is at 51840 and verse 2 starts at 53760.
    for (const bool guitarOnly : {false, true}) {
        USongData record = StandardRecord(24);
        record.guitarOnly = guitarOnly;
        folder.Text("template/e_01.txt", "A1 C G\n");
        const auto scores = Build(record);
        // Twelve phrases of two chords put the first chord of verse 2 at index 24; taking off the
        // four intro bars gives the tick where the verse itself starts. The melody also has two
        // notes a phrase, so the same index works there.
        const int32_t accompanimentVerse2 =
            OnsOfChannel(Track(scores->GetAccompanimentScore()), 1)[24].tick - 7680;
        const auto melody = OnsOfChannel(Track(scores->GetVocalScore()), 0);
        ASSERT_EQ(melody.size(), 48u);
        EXPECT_EQ(melody[24].tick, accompanimentVerse2) << "guitar only: " << guitarOnly;
        EXPECT_EQ(accompanimentVerse2, guitarOnly ? 53760 : 55680);
    }
}

TEST_F(SongScoresTest, AChordIntroWithoutNotesStillLeavesTheFourBarsTheVoiceWaits) {
    folder.Midi("chord1/cccc_i.mi_", {{{0, 1920, 0, 48}}});  // a single track: no pattern track
    const auto scores = Build(StandardRecord());
    EXPECT_EQ(scores->GetChordIntroTrack(), nullptr);
    const auto ons = OnsOfChannel(Track(scores->GetGuitarScore()), 1);
    ASSERT_FALSE(ons.empty());
    // The body keeps its place at 7680 although nothing sounds before it. Starting the chords at 0
    // would put them four bars ahead of the voice.
    EXPECT_EQ(ons[0].tick, 7680);
    EXPECT_EQ(OnsOfChannel(Track(scores->GetGuitarScore()), 0),
              (std::vector<NoteEvent>{{46080, true, 0, 50}}));
}

TEST_F(SongScoresTest, KeyMovesEverythingButPercussionAndMoraMarkersRiseBy40) {
    USongData record = StandardRecord();
    record.key = -3;
    // The shift applies to one phrase of the melody and adds to the key: 64 - 3 + 5 = 66 in phrase
    // 0, but 64 - 3 = 61 from melody[2], the first note of phrase 1. The accompaniment follows the
    // key alone.
    record.phraseMelodyShift[0] = 5;
    const auto scores = Build(record);
    const CMIDITrack& oke = Track(scores->GetOkeScore());
    EXPECT_EQ(OnsOfChannel(oke, 2)[0].key, 37);  // intro
    EXPECT_EQ(OnsOfChannel(oke, 6)[0].key, 73);  // och
    EXPECT_EQ(OnsOfChannel(oke, 1)[0].key, 57);  // chords
    EXPECT_EQ(OnsOfChannel(oke, 0)[0].key, 71);  // outro
    // On the percussion channel the note number selects the instrument, so transposing would swap
    // one drum for another.
    for (const NoteEvent& n : OnsOfChannel(oke, 9)) EXPECT_TRUE(n.key == 42 || n.key == 36) << n;
    const CMIDITrack& vocal = Track(scores->GetVocalScore());
    const auto melody = OnsOfChannel(vocal, 0);
    EXPECT_EQ(melody[0].key, 66);  // -3 + 5 on phrase 0
    EXPECT_EQ(melody[2].key, 61);
    // 70 is also the marker's key in an untransposed song, so neither the key nor the phrase shift
    // reaches it.
    for (const NoteEvent& n : OnsOfChannel(vocal, 1)) EXPECT_EQ(n.key, 70);
    EXPECT_EQ(OnsOfChannel(Track(scores->GetGuitarScore()), 0)[0].key, 45);
}

TEST_F(SongScoresTest, NoteNumbersStayMidiNotesWhateverTheTransposition) {
    USongData record = StandardRecord();
    // Pushes the sums far past the MIDI limit of 127: chords reach 60 + 120 = 180 and the melody
    // of phrase 3 reaches 64 + 120 + 127 = 311.
    record.key = 120;
    record.phraseMelodyShift[3] = 127;
    const auto scores = Build(record);
    for (CToviMIDIData* score :
         {scores->GetOkeScore(), scores->GetGuitarScore(), scores->GetVocalScore()}) {
        for (const NoteEvent& n : NoteEvents(Track(score))) EXPECT_LE(n.key, 127) << n;
    }
    // 60 + 120 folds down by whole octaves: still a C.
    EXPECT_EQ(OnsOfChannel(Track(scores->GetOkeScore()), 1)[0].key % 12, 0);
}

TEST_F(SongScoresTest, ChordStyleChoosesThePatternsAndOnlyThreeStylesExist) {
    struct Case {
        int style;
        int introKey;
        int outroKey;
    };
    // Each style's intro and outro files hold a note of their own, so the two keys show which pair
    // was loaded. With one verse there is exactly one of each.
    for (const Case& c : {Case{0, 48, 50}, Case{1, 52, 53}, Case{2, 55, 57}}) {
        USongData record = StandardRecord();
        record.chordStyle = static_cast<int8_t>(c.style);
        const auto scores = Build(record);
        const auto ons = OnsOfChannel(Track(scores->GetGuitarScore()), 0);
        ASSERT_EQ(ons.size(), 2u);
        EXPECT_EQ(ons[0].key, c.introKey) << c.style;
        EXPECT_EQ(ons[1].key, c.outroKey) << c.style;
    }
    // The values just outside 0 to 2 must fail instead of falling back to another style.
    for (int style : {3, -1}) {
        USongData record = StandardRecord();
        record.chordStyle = static_cast<int8_t>(style);
        Build(record, false);
        EXPECT_EQ(FailedStage(lastStatus), ScoreStage::kChordPattern) << lastStatus.error().message;
    }
    // A valid style whose pattern file is gone fails at the same stage, and the detail names the
    // file so the user can tell which one.
    folder.Remove("chord1/amamamam_o.mi_");
    USongData record = StandardRecord();
    record.chordStyle = 1;
    Build(record, false);
    EXPECT_EQ(FailedStage(lastStatus), ScoreStage::kChordPattern);
    EXPECT_NE(lastStatus.error().detail.find("amamamam_o"), std::string::npos)
        << lastStatus.error().message;
}

TEST_F(SongScoresTest, GuitarOnlySelectsTheGuitarAccompaniment) {
    USongData record = StandardRecord();
    auto scores = Build(record);
    EXPECT_EQ(scores->GetAccompanimentScore(), scores->GetOkeScore());
    record.guitarOnly = 1;
    // Replaces the earlier scores, so pointers taken from them end here. Both accompaniments exist
    // in either mode; the flag just decides which one GetAccompanimentScore returns.
    scores = Build(record);
    EXPECT_EQ(scores->GetAccompanimentScore(), scores->GetGuitarScore());
    EXPECT_NE(scores->GetGuitarScore(), scores->GetOkeScore());
}

TEST_F(SongScoresTest, ANoteOffThatOutlastsItsVerseStillComesInTimeOrder) {
    // The last G rings two bars, past the start of verse 2's intro.
    folder.Midi("chord1/G.mi_", {{}, {{0, 3840, 0, 67}}});
    const auto scores = Build(StandardRecord(20));
    for (CToviMIDIData* score :
         {scores->GetOkeScore(), scores->GetGuitarScore(), scores->GetVocalScore()}) {
        const CMIDITrack& track = Track(score);
        for (int i = 1; i < track.GetEventCount(); ++i)
            ASSERT_LE(track.GetEvent(i - 1)->GetTime(), track.GetEvent(i)->GetTime())
                << "event " << i;
        // Written and read back, every event keeps its own tick.
        const std::vector<uint8_t> bytes = test::ScoreBytes(*score);
        CMIDIData reread;
        ASSERT_TRUE(reread.LoadMemory(bytes.data(), bytes.size()));
        EXPECT_EQ(NoteEvents(*reread.GetTrack(0)), NoteEvents(track));
    }
}

TEST_F(SongScoresTest, TheScoresAreTheSameBytesOnEveryBuild) {
    USongData record = StandardRecord(24);
    record.key = 2;
    folder.Text("template/e_01.txt", "A1 C G\nB2 Am\n");
    // Compares the serialized bytes of two separate builds, so the order of events that share a
    // tick has to be repeatable too.
    const auto first = Build(record);
    const auto second = Build(record);
    EXPECT_EQ(test::ScoreBytes(*first->GetOkeScore()), test::ScoreBytes(*second->GetOkeScore()));
    EXPECT_EQ(test::ScoreBytes(*first->GetGuitarScore()),
              test::ScoreBytes(*second->GetGuitarScore()));
    EXPECT_EQ(test::ScoreBytes(*first->GetVocalScore()),
              test::ScoreBytes(*second->GetVocalScore()));
    EXPECT_EQ(first->GetPlayListCount(), 2);
    EXPECT_EQ(first->GetPlayList(1)->GetCount(), 12);
    // Indexes outside the two verses, above or below, give null.
    EXPECT_EQ(first->GetPlayList(2), nullptr);
    EXPECT_EQ(first->GetPlayList(-1), nullptr);
}

TEST_F(SongScoresTest, MissingPiecesFailTheStageThatNeedsThem) {
    struct Case {
        const char* what;
        void (*change)(USongData&, MusicFolder&);
        ScoreStage stage;
        const char* mentions;
    };
    // Each case spoils one thing, in the record or in the folder, and names the stage that must
    // report it. Positions count from 0, but the message counts phrases from 1:
    // phraseVocalIndex[7] is reported as phrase 8. An unusable vocal position, template part or
    // rule comes up only when the play lists are made.
    const Case cases[] = {
        {"tempo 0", [](USongData& r, MusicFolder&) { r.tempo = 0; }, ScoreStage::kRecord, ""},
        {"11 phrases", [](USongData& r, MusicFolder&) { r.phraseCount = 11; }, ScoreStage::kRecord,
         ""},
        {"no vocal rule file", [](USongData&, MusicFolder& f) { f.Remove("rules/vocal.txt"); },
         ScoreStage::kLibraries, "vocal"},
        {"template position", [](USongData& r, MusicFolder&) { r.templateIndex = 3; },
         ScoreStage::kTemplate, "position 3"},
        {"intro position", [](USongData& r, MusicFolder&) { r.introIndex = -2; },
         ScoreStage::kIntro, "position -2"},
        {"broken outro", [](USongData&, MusicFolder& f) { f.Text("outro/e_01.mi_", "x"); },
         ScoreStage::kOutro, "e_01"},
        {"vocal position", [](USongData& r, MusicFolder&) { r.phraseVocalIndex[7] = 9; },
         ScoreStage::kPlayLists, "phrase 8: no vocal component at position 9"},
        {"part missing from template",
         [](USongData&, MusicFolder& f) { f.Text("template/e_01.txt", "A2 C G\n"); },
         ScoreStage::kPlayLists, "no part A1"},
        {"vocal without a rule",
         [](USongData&, MusicFolder& f) { f.Text("rules/vocal.txt", "\n"); },
         ScoreStage::kPlayLists, "no rule"},
    };
    for (const Case& c : cases) {
        // A folder per case keeps the damage of one case from reaching the next.
        MusicFolder fresh;
        fresh.WriteStandardLibrary();
        USongData record = StandardRecord();
        c.change(record, fresh);
        CSongScores scores(record);
        const Status status = scores.Build(fresh.RootText());
        EXPECT_FALSE(status) << c.what;
        EXPECT_EQ(FailedStage(status), c.stage) << c.what << ": " << status.error().message;
        EXPECT_NE(status.error().detail.find(c.mentions), std::string::npos)
            << c.what << ": " << status.error().message;
        EXPECT_EQ(scores.GetOkeScore(), nullptr) << c.what;
    }
}

TEST_F(SongScoresTest, MissingDrumsAndOchStillBuildWithoutThem) {
    folder.Remove("och/e_01.mi_");
    folder.Midi("och/e_01.mi_", {{}, {{0, 10, 6, 76}}});
    folder.Text("rules/vocal.txt", "e_a1_01 2 4/3 9 (1)\n");  // drum rule 9 names nothing
    // The och layer is attached but its file is gone by the time it is used.
    CScoreLibraryManager* manager = nullptr;
    {
        CSongScores scores(StandardRecord());
        // Runs the three steps one by one, in the order they depend on each other, so the och
        // track can be checked before any score exists.
        ASSERT_TRUE(scores.BuildComponentTracks(folder.RootText()));
        manager = scores.GetLibraryManager();
        ASSERT_NE(manager, nullptr);
        EXPECT_NE(scores.GetOchTrack(), nullptr);
        ASSERT_TRUE(scores.BuildPlayLists());
        ASSERT_TRUE(scores.GenerateScores());
        const CMIDITrack& oke = Track(scores.GetOkeScore());
        // A drum rule that names nothing leaves the phrases without kicks and is no error; the
        // single hit left belongs to the intro.
        EXPECT_EQ(OnsOfChannel(oke, 9).size(), 1u) << "only the intro's hi-hat";
    }
    folder.Remove("och/e_01.mi_");
    CSongScores scores(StandardRecord());
    // The och layer is optional: its missing file leaves the build successful, where a broken
    // outro stops it.
    ASSERT_TRUE(scores.Build(folder.RootText()));
    EXPECT_EQ(scores.GetOchTrack(), nullptr);
    EXPECT_EQ(scores.GetTemplate()->GetOchComponent(), nullptr)
        << "an och layer that fails is dropped";
    EXPECT_TRUE(OnsOfChannel(Track(scores.GetOkeScore()), 6).empty());
}

TEST_F(SongScoresTest, APhraseWithoutDrumsOrWithABrokenChordKeepsTheLaterBarsInStep) {
    test::TrackSpec melody = {{0, 960, 0, 64}, {960, 3840, 0, 64}};
    folder.Midi("vocal/e_a1_02.mi_", {{}, melody, melody});
    folder.Text("rules/vocal.txt", "e_a1_01 2 4/3 1 (1)\ne_a1_02 2 4/3 9 (1)\n");
    folder.Text("chord1/G.mi_", "broken");
    USongData record = StandardRecord();
    // Position 1 is e_a1_02, whose rule asks for drum rule 9, which does not exist. The other nine
    // phrases stay on e_a1_01 and keep their drums.
    record.phraseVocalIndex[0] = 1;  // sung without drums
    const auto scores = Build(record);
    const CMIDITrack& oke = Track(scores->GetOkeScore());
    const auto kicks = OnsOfChannel(oke, 9);
    // One intro hi-hat, then two kicks for each of the nine phrases that have drums. Phrase 0 must
    // still advance the drum position by 3840, or every later kick would come two bars early.
    ASSERT_EQ(kicks.size(), 1u + 18u);
    EXPECT_EQ(kicks[1].tick, 7680 + 3840) << "phrase 1's drums start with phrase 1";
    const auto chords = OnsOfChannel(oke, 1);
    ASSERT_EQ(chords.size(), 10u);  // only the C of every phrase
    // The broken G leaves its bar empty instead of closing the gap: the next C is at 11520, not at
    // 9600.
    EXPECT_EQ(chords[1].tick, 7680 + 3840);
    EXPECT_EQ(chords[9].tick, 7680 + 9 * 3840);
}

TEST_F(SongScoresTest, UnusedComponentFilesAreNeverRead) {
    folder.Text("vocal/e_a1_99.mi_", "garbage");
    folder.Text("intro/e_99.mi_", "garbage");
    folder.Text("chord1/Broken.mi_", "garbage");
    folder.Text("template/e_99.txt", "A1 Broken\n");
    const auto scores = Build(StandardRecord());
    // FindByName still returns an entry for a garbage file, so the library lists its files without
    // parsing them; content is read when a song needs it. Am is intact yet also stays unloaded,
    // which shows that loading depends on use and not on whether the file can be read.
    EXPECT_FALSE(scores->GetLibraryManager()->GetVocalLibrary().FindByName("e_a1_99")->IsLoaded());
    EXPECT_FALSE(scores->GetLibraryManager()->GetChordLibrary().FindByName("Broken")->IsLoaded());
    EXPECT_FALSE(scores->GetLibraryManager()->GetChordLibrary().FindByName("Am")->IsLoaded());
    EXPECT_TRUE(scores->GetLibraryManager()->GetChordLibrary().FindByName("G")->IsLoaded());
}

}  // namespace
}  // namespace tovi
