// The kit check: the built kit passes, and each rule catches the fault it
// exists for, on the real kit with one thing broken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "compose/kit_check.h"
#include "compose/notation.h"
#include "compose/song_compose.h"
#include "compose/sung_songs.h"
#include "midi/midi_data.h"
#include "platform/settings/tovi_env.h"
#include "tests/kit/scratch_dir.h"
#include "tools/kitbuild/kit_compile.h"

namespace tovi::kit {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kBuiltMusic = std::string(TOVI_DATA_DIR) + "/music";
// The notation sources. Models parsed from here are compared with the built folder and serve as
// the intact model that the fault rows change.
const std::string kSourceMusic = std::string(TOVI_SOURCE_DIR) + "/kit/music";

// Returns a reference into the model so that a row can edit the component in place. It stays valid
// only until the components vector grows or shrinks. An unknown name throws, so a misspelt row
// fails loudly.
KitComponent& Find(MusicModel& model, const std::string& library, const std::string& name) {
    for (auto& c : model.kit.components)
        if (c.library == library && c.name == name) return c;
    throw std::runtime_error("no component " + library + "/" + name);
}

TEST(KitCheck, TheBuiltKitPassesAndHoldsEveryLibrary) {
    const auto model = LoadMusicFolder(kBuiltMusic);
    EXPECT_THAT(CheckMusic(model), ElementsAre());
    EXPECT_THAT(model.drumSets, ElementsAre("drum1", "drum2"));
    EXPECT_THAT(model.chordSets, ElementsAre("chord1", "chord2"));
    std::map<std::string, int> perLibrary;
    std::map<std::pair<int, std::string>, int> melodies;
    for (const auto& c : model.kit.components) {
        ++perLibrary[c.library];
        // Melody names carry their part in the third and fourth characters: m_A1_43a gives A1.
        if (c.kind == ComponentKind::Vocal) ++melodies[{PartIndexOf(c.name.substr(2, 2)), c.shape}];
    }
    // Reading a missing key through operator[] yields 0, so an absent library fails the count
    // instead of throwing.
    EXPECT_GE(perLibrary["intro"], 4);
    EXPECT_GE(perLibrary["outro"], 4);
    EXPECT_EQ(perLibrary["och"], 6);
    EXPECT_EQ(model.kit.templates.size(), 6u);
    // Twelve parts in four shapes with two melodies each make at least 96. The second melody is
    // what lets verse 2 sing a part differently from verse 1.
    for (int part = 0; part < 12; ++part)
        for (const char* shape : {"4/3", "3/4", "4/4", "5"})
            EXPECT_GE((melodies[{part, shape}]), 2) << kPartNames[part] << " " << shape;
}

// The sources give the same model as the built folder: what the builder
// checks before writing is what `kit check` reads back.
TEST(KitCheck, TheBuiltFilesHoldTheNotesOfTheNotation) {
    const auto built = LoadMusicFolder(kBuiltMusic);
    const auto source = ModelFromKit(ParseKitSources(kSourceMusic));
    // The loop below only looks up what the sources hold, so this count is what catches an extra
    // component in the built folder.
    ASSERT_EQ(built.kit.components.size(), source.kit.components.size());
    for (const auto& s : source.kit.components) {
        auto b = std::find_if(
            built.kit.components.begin(), built.kit.components.end(),
            [&](const KitComponent& c) { return c.library == s.library && c.name == s.name; });
        ASSERT_NE(b, built.kit.components.end()) << s.name;
        for (const auto& track : s.tracks) {
            auto bt = std::find_if(b->tracks.begin(), b->tracks.end(),
                                   [&](const KitTrack& t) { return t.index == track.index; });
            ASSERT_NE(bt, b->tracks.end()) << s.name;
            // Notes are compared by start, key, length and channel only, and both lists are sorted
            // because notes that start together may be stored in another order after the trip
            // through MIDI.
            auto key = [](const KitNote& n) {
                return std::tuple(n.startTick, n.key, n.lengthTick, n.channel);
            };
            std::vector<std::tuple<int32_t, int, int32_t, int>> want, got;
            for (const auto& n : track.notes) want.push_back(key(n));
            for (const auto& n : bt->notes) got.push_back(key(n));
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << s.library << "/" << s.name << " track " << track.index;
        }
        EXPECT_EQ(b->ruleNumber, s.ruleNumber) << s.name;
        // The built folder gives a bar count back for melodies only; for the other kinds the model
        // read from it has 0, whatever the notation said.
        EXPECT_EQ(b->bars, s.kind == ComponentKind::Vocal ? s.bars : 0) << s.name;
    }
}

// Removes the notes that start in the given bar, counted from 0, on every track. A note that
// starts earlier and rings into the bar stays. The error texts count from 1, so dropping bar 21
// empties bar 22.
void DropBar(KitComponent& c, int bar) {
    for (auto& t : c.tracks)
        t.notes.erase(
            std::remove_if(t.notes.begin(), t.notes.end(),
                           [&](const KitNote& n) { return n.startTick / kTicksPerBar == bar; }),
            t.notes.end());
}

// The track is found by its own index field, not its position in the vector, and the start tick
// must match exactly. The first match is returned by reference for editing, and finding none
// throws, so a row cannot silently change nothing.
KitNote& NoteAt(KitComponent& c, int track, int32_t tick) {
    for (auto& t : c.tracks)
        if (t.index == track)
            for (auto& n : t.notes)
                if (n.startTick == tick) return n;
    throw std::runtime_error("no note at " + std::to_string(tick) + " in " + c.name);
}

// Bass is recognised by channel 2 on any track, so a row need not know which track of the
// component carries it.
KitNote& BassAt(KitComponent& c, int32_t tick) {
    for (auto& t : c.tracks)
        for (auto& n : t.notes)
            if (n.channel == 2 && n.startTick == tick) return n;
    throw std::runtime_error("no bass note at " + std::to_string(tick) + " in " + c.name);
}

TEST(KitCheck, EachRuleCatchesItsFault) {
    const auto pristine = ModelFromKit(ParseKitSources(kSourceMusic));
    // The unchanged model must give no errors first; otherwise an error found below might not come
    // from the row's own change.
    ASSERT_THAT(CheckMusic(pristine), ElementsAre());
    // Each row breaks the model in memory and quotes part of the error it must cause. Keys are
    // MIDI numbers with 60 as C4, so 39 reads as D#2 and 88 as E6. Bars are 1920 ticks of four
    // 480-tick beats, so tick 1920 opens bar 2.
    const struct {
        const char* fault;
        std::function<void(MusicModel&)> breakIt;
        const char* error;
    } cases[] = {
        {"a mora marker missing",
         [](MusicModel& m) { Find(m, "vocal", "m_A1_43a").tracks[1].notes.pop_back(); },
         "vocal/m_A1_43a: 6 mora markers, shape 4/3 needs 7"},
        {"a verse-opening melody with a pickup",
         [](MusicModel& m) {
             // All tracks move by the same bar, so the mora markers stay under their melody notes
             // and only their place against the bar lines changes.
             for (auto& t : Find(m, "vocal", "m_A1_44a").tracks)
                 for (auto& n : t.notes) n.startTick += kTicksPerBar;
         },
         "vocal/m_A1_44a: opens a verse but starts a bar early"},
        {"a melody that ends a bar early",
         [](MusicModel& m) { DropBar(Find(m, "vocal", "m_A1_5a"), 1); },
         "m_A1_5a: the melody's last note starts in bar 1"},
        {"a melody above the voice",
         [](MusicModel& m) { NoteAt(Find(m, "vocal", "m_S1_5a"), 1, 0).key = 88; },
         "E6 is sung outside 110..330 Hz"},
        {"a chromatic note on a strong beat",
         [](MusicModel& m) { NoteAt(Find(m, "vocal", "m_A1_5a"), 1, 1920).key = 75; },
         "D#5 on a strong beat of bar 2 is neither in Am"},
        {"overlapping melody notes",
         [](MusicModel& m) { NoteAt(Find(m, "vocal", "m_A1_5a"), 1, 0).lengthTick = 700; },
         "melody notes overlap"},
        {"a drum rule no set has",
         [](MusicModel& m) { Find(m, "vocal", "m_B1_43a").drumRule = 19; },
         "drum rule 19 names no pattern in drum1"},
        {"a melody longer than its part",
         [](MusicModel& m) { Find(m, "vocal", "m_S1_43a").bars = 4; },
         "4 bars, but part S1 of m_ten1 has 2"},
        {"a shape left without melodies",
         [](MusicModel& m) {
             auto& v = m.kit.components;
             v.erase(std::remove_if(v.begin(), v.end(),
                                    [](const KitComponent& c) {
                                        // The prefix match takes out every variant of the shape,
                                        // m_E2_5a and its siblings; a single one left behind would
                                        // still satisfy the rule.
                                        return c.kind == ComponentKind::Vocal &&
                                               c.name.rfind("m_E2_5", 0) == 0;
                                    }),
                     v.end());
         },
         "no melody for part E2 in shape 5"},
        {"a template chord a set lacks",
         [](MusicModel& m) { m.kit.templates["m_ten1"].parts[1].chords[0] = "Bb"; },
         "template/m_ten1: part A2 uses Bb, which chord1 lacks"},
        {"a chord-style pattern missing",
         [](MusicModel& m) {
             auto& v = m.kit.components;
             v.erase(std::remove_if(v.begin(), v.end(),
                                    [](const KitComponent& c) {
                                        // The name is matched exactly and in chord2 only, so
                                        // chord1 keeps its pattern and the error has to name the
                                        // right set.
                                        return c.library == "chord2" && c.name == "cccc_o";
                                    }),
                     v.end());
         },
         "chord2: no chord-style pattern cccc_o"},
        {"a chord tone that is not one",
         [](MusicModel& m) { NoteAt(Find(m, "chord1", "Am"), 1, 0).key = 47; },
         "chord1/Am: B2 on a strong beat is not a tone of Am"},
        {"a drum pattern shorter than its melodies",
         [](MusicModel& m) { DropBar(Find(m, "drum2", "d_long"), 3); },
         "drum2/d_long: melodies of 4 bars use rule 3, but its last note starts in bar 3"},
        {"an intro of five bars",
         [](MusicModel& m) {
             // The note is copied before it is appended, since push_back may move the vector's
             // storage. At tick 4 * kTicksPerBar it starts on the first beat of bar 5, one bar
             // past the intro's end.
             KitNote late = Find(m, "intro", "m_yuki").tracks[0].notes.back();
             late.startTick = 4 * kTicksPerBar;
             Find(m, "intro", "m_yuki").tracks[0].notes.push_back(late);
         },
         "intro/m_yuki: an intro lasts exactly 4 bars"},
        {"an outro that rings after the player stops",
         [](MusicModel& m) {
             // Only the length changes. The note still starts inside the outro, so it is its
             // ringing tail that breaks the limit.
             Find(m, "outro", "m_minato").tracks[0].notes.back().lengthTick = 8 * kTicksPerBeat;
         },
         "outro/m_minato: a note sounds past beat 19 of the outro"},
        {"an och layer that stops early",
         [](MusicModel& m) { DropBar(Find(m, "och", "m_ten1"), 21); },
         "och/m_ten1: its last note starts in bar 21, not in its template's last bar 22"},
        {"a bass note off the chord",
         [](MusicModel& m) { NoteAt(Find(m, "och", "m_ten1"), 1, 0).key = 34; },
         "och/m_ten1: bass A#1 in bar 1 is not in Am"},
        {"an intro walking up to its own root",
         [](MusicModel& m) {
             // The last beat of bar 4 starts at 3 * kTicksPerBar + 1440. D#2 is key 39, six
             // semitones from the A on either side, 33 and 45, which makes the step a tritone
             // whichever octave the next bar uses.
             BassAt(Find(m, "intro", "m_minato"), 3 * kTicksPerBar + 1440).key = 39;
         },
         "intro/m_minato: the bass walks from D#2 at the end of bar 4 into A"},
        {"an och walk-up a tritone from the next chord",
         [](MusicModel& m) { BassAt(Find(m, "och", "m_ten1"), 6 * kTicksPerBar + 1440).key = 39; },
         "och/m_ten1: the bass walks from D#2 at the end of bar 7 into A"},
        {"a body that walks into an intro and an outro it does not lead to",
         [](MusicModel& m) {
             // Splits the bass note of bar 22 in two: the original is cut to three beats, and a
             // copy on D#2 takes the fourth. With nothing after bar 22 in the och itself, the
             // check has to look at the intro or outro that follows.
             auto& och = Find(m, "och", "m_ten2");
             KitNote walk = BassAt(och, 21 * kTicksPerBar);
             walk.startTick += 1440;
             walk.lengthTick = 480;
             walk.key = 39;
             BassAt(och, 21 * kTicksPerBar).lengthTick = 1440;
             // Appending comes last because it may move the track's notes, which would leave a
             // reference obtained from BassAt dangling.
             och.tracks[0].notes.push_back(walk);
         },
         "och/m_ten2: the bass walks from D#2 at the end of bar 22 into A"},
        {"a note a key shift takes past 127",
         [](MusicModel& m) { Find(m, "outro", "m_kaze").tracks[0].notes[0].key = 120; },
         "outro/m_kaze: C9 leaves 0..127 under a key shift of 12"},
    };
    for (const auto& c : cases) {
        // Each row works on its own copy, so changes do not pile up from one row to the next.
        MusicModel broken = pristine;
        c.breakIt(broken);
        const auto errors = CheckMusic(broken);
        // Contains lets a row cause further errors as well; only the quoted one has to be there.
        EXPECT_THAT(errors, Contains(HasSubstr(c.error))) << c.fault;
    }
}

// Faults only a built folder can have: an unreadable file, a short rule
// line (which makes the player's vocal library fail), a missing chord file.
TEST(KitCheck, AFolderWithBrokenFilesIsReportedFileByFile) {
    namespace fs = std::filesystem;
    // The built folder is shared by the tests, so the damage is done to a scratch copy, which is
    // removed with its parent at the end.
    const fs::path copy = ScratchDir("kit_check_folder") / "music";
    fs::copy(kBuiltMusic, copy, fs::copy_options::recursive);
    std::ofstream(copy / "vocal" / "m_A1_43a.mi_", std::ios::trunc) << "not midi";
    fs::remove(copy / "chord2" / "F.mi_");
    {
        // Rewrites the rules with one line cut from five tokens to three. The space after m_B1_5a
        // in the prefix keeps longer names from matching, and every other line is copied as it
        // was.
        std::ifstream in(copy / "rules" / "vocal.txt");
        std::string text, line;
        while (std::getline(in, line))
            text += (line.rfind("m_B1_5a ", 0) == 0 ? "m_B1_5a 2 5" : line) + "\n";
        // The whole text is in memory and the reader closed before the same file is opened with
        // trunc, which empties it at once.
        in.close();
        std::ofstream(copy / "rules" / "vocal.txt", std::ios::trunc) << text;
    }
    // All three faults are in one folder, so this also shows that loading goes on after a bad file
    // and that each fault gets its own message.
    const auto errors = CheckMusic(LoadMusicFolder(copy.string()));
    EXPECT_THAT(errors, Contains(HasSubstr("vocal/m_A1_43a.mi_: not a scrambled MIDI file")));
    EXPECT_THAT(errors, Contains(HasSubstr("the line for m_B1_5a needs 5 tokens")));
    EXPECT_THAT(errors, Contains(HasSubstr("part A2 uses F, which chord2 lacks")));
    fs::remove_all(copy.parent_path());
}

// A copy of the built folder with one component rewritten from notation.
std::filesystem::path FolderWith(const std::string& scratch, const std::string& library,
                                 const std::string& notation) {
    namespace fs = std::filesystem;
    // The copy sits one level below the scratch directory, and the caller is left to remove it
    // through parent_path().
    const fs::path copy = ScratchDir(scratch) / "music";
    fs::copy(kBuiltMusic, copy, fs::copy_options::recursive);
    Kit kit = ParseKitSources(kSourceMusic);
    // Clearing only the components keeps the rest of the parsed kit in place while the notation is
    // read, and makes the new component the only one, at index 0.
    kit.components.clear();
    ParseNotationText(kit, library, "fault.txt", notation);
    EXPECT_THAT(kit.errors, ElementsAre());
    EXPECT_EQ(kit.components.size(), 1u);
    std::string error;
    const auto& c = kit.components.at(0);
    // The file overwrites the built one of the same library and name. The rule files in the copy
    // stay as built.
    EXPECT_TRUE(SaveScrambledMIDIFile(*BuildComponentMIDI(c),
                                      (copy / c.library / (c.name + ".mi_")).string(), &error))
        << error;
    return copy;
}

// Stars mark the notes that begin a mora, seven in all for shape 4/3. Two of them stand before the
// first bar line, so an opening that loses its pickup keeps 7 - 2 = 5 markers, the number the
// errors below report. In the group list, the 2 is the sixth mora, held over B5 and A5.
const char* const kPickupOpener =
    "vocal m_A1_43a bars=2 shape=4/3 drum=4 group=(1,1,1,1,1,2,1) pickup=1\n"
    "track 1 ch=0 vel=96\n"
    "*A5:.5 *A5:.5 | *E5:1.5 *A5:.5 *A5:1 *B5:.5 A5:.5 | *A5:3\nend\n";

// The rules that sing composed songs from a built folder, each on a folder
// with its fault.
TEST(KitCheck, EachSungRuleCatchesItsFault) {
    // A row can list several substrings, and each of them must turn up in the errors. The och row
    // keeps a plain bass and adds counter-lines on channel 4 to every bar, so they also sound
    // while the voice is singing.
    const struct {
        const char* fault;
        const char* library;
        const char* notation;
        std::vector<const char*> errors;
    } cases[] = {
        {"an A1 melody with a pickup",
         "vocal",
         kPickupOpener,
         {"opening with m_A1_43a",
          "phrase 1 (行1): its melody m_A1_43a gives 5 mora markers for 7 morae"}},
        {"a counter-line over the voice's lines",
         "och",
         "och m_ten1\ntrack 1 ch=2 vel=70\n{each bass 21} {Am bassend}\n"
         "track 2 ch=4 vel=60\n{each fill}\nend\n",
         {"a song on m_ten1 (cccc)", "counter-lines sound over"}},
    };
    for (const auto& c : cases) {
        const auto folder = FolderWith("kit_check_sung", c.library, c.notation);
        // This check takes a path and not a model: it composes songs from the files on disk, so
        // the fault has to be written to a folder first.
        const auto errors = CheckComposedSongs(folder.string());
        for (const char* error : c.errors)
            EXPECT_THAT(errors, Contains(HasSubstr(error))) << c.fault;
        // Every row uses the same scratch name, so its folder goes before the next row makes a new
        // copy.
        std::filesystem::remove_all(folder.parent_path());
    }
}

// Compose sings every song it writes: one whose opening melody would lose
// its pickup is refused, naming the phrase, and nothing is written.
TEST(KitCheck, ComposeRefusesASongThatWouldDropAMora) {
    namespace fs = std::filesystem;
    const fs::path copy = FolderWith("kit_compose_pickup", "vocal", kPickupOpener);
    // The static check sees the pickup as well. The composer does not rely on that having been
    // run, which the refusal below shows.
    EXPECT_THAT(CheckMusic(LoadMusicFolder(copy.string())),
                Contains(HasSubstr("vocal/m_A1_43a: opens a verse but starts a bar early")));
    std::string song =
        "title: 試験\ntempo: 80\ntemplate: m_ten1\nintro: m_minato\noutro: m_minato\n";
    // Only the first phrase names its melody, which forces the faulty one to open the verse. The
    // other nine are left for the composer to choose.
    for (int p = 0; p < 10; ++p)
        song += std::string("phrase: 4/3 | 一行 | ヨルノミナトニ") +
                (p == 0 ? " | vocal=m_A1_43a\n" : "\n");
    const fs::path text = copy.parent_path() / "song.txt";
    const fs::path output = copy.parent_path() / "song.enka";
    std::ofstream(text) << song;
    // The same text composes from the built folder at the end of the test, so the refusal must
    // come from the replaced melody and not from the song.
    const auto status = ComposeSongFile(text.string(), copy.string(), output.string(),
                                        tovi::kDefaultDigestSalt, false);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message,
                HasSubstr("phrase 1 (一行): its melody m_A1_43a gives 5 mora markers"));
    EXPECT_FALSE(fs::exists(output));
    // The kit as built composes the same song.
    EXPECT_TRUE(ComposeSongFile(text.string(), kBuiltMusic, output.string(),
                                tovi::kDefaultDigestSalt, false));
    fs::remove_all(copy.parent_path());
}

}  // namespace
}  // namespace tovi::kit
