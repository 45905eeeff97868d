/*
 * Checks how the score libraries are listed, numbered by rule files and loaded on demand. Each
 * test fills a temporary music folder, usually starting from the standard library, then changes
 * files and lets a manager read it. LoadLibraries() lists the component folders and reads the rule
 * files, so files must be in place before it runs. Lookups on a library by name or rule number
 * return a component without loading its MIDI file, while the manager's own getters load it and
 * give null if that fails.
 */
#include <gtest/gtest.h>

#include <memory>

#include "score/library_manager.h"
#include "tests/score/score_fixture.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;
using test::MusicFolder;
using test::NoteEvent;
using test::NoteEvents;

// The manager is reference counted, so the pointer gives back its reference instead of deleting
// the object. This pairs with the AddRef() in LoadedManager().
struct ManagerDeleter {
    void operator()(CScoreLibraryManager* m) const { m->Release(); }
};
using ManagerPtr = std::unique_ptr<CScoreLibraryManager, ManagerDeleter>;

// The root has to be set before the libraries are loaded. A failed load is reported, but the
// manager is still returned and the test goes on.
ManagerPtr LoadedManager(const MusicFolder& folder, int drumSet = 1, int chordSet = 1) {
    auto* manager = new CScoreLibraryManager;
    manager->AddRef();
    manager->SetRoot(folder.RootText());
    EXPECT_TRUE(manager->LoadLibraries(drumSet, chordSet)) << manager->GetLoadError();
    return ManagerPtr(manager);
}

std::vector<std::string> Names(AbstractScoreComponentLibrary& library) {
    std::vector<std::string> names;
    for (const CScoreComponent* c : library.GetComponents().Items()) names.push_back(c->GetName());
    return names;
}

// Upper case sorts before lower case, so B_3 precedes a_1, and digits compare as characters, so
// e_10 precedes e_2. Songs refer to components by these positions, so another order would select
// different music.
TEST(ScoreLibraries, PositionsFollowTheByteOrderOfThePaths) {
    MusicFolder folder;
    folder.WriteStandardLibrary();
    folder.Remove("intro/e_01.mi_");
    for (const char* name : {"e_2", "e_10", "a_1", "B_3"})
        folder.Midi(std::string("intro/") + name + ".mi_", {{{0, 10, 0, 60}}});
    folder.Text("intro/readme.txt", "not a component");
    const ManagerPtr manager = LoadedManager(folder);
    EXPECT_EQ(Names(manager->GetIntroLibrary()),
              (std::vector<std::string>{"B_3", "a_1", "e_10", "e_2"}));
    EXPECT_EQ(manager->GetIntro(2)->GetName(), "e_10");
    // Four components occupy positions 0 to 3, so 4 is the first position past the end.
    EXPECT_EQ(manager->GetIntro(4), nullptr);
    EXPECT_EQ(manager->GetIntro(-1), nullptr);
}

TEST(ScoreLibraries, TheSetNumbersChooseTheDrumAndChordFolders) {
    MusicFolder folder;
    folder.WriteStandardLibrary();
    folder.Midi("drum3/dr_b.mi_", {{}, {{0, 10, 9, 38}}});
    folder.Midi("chord12/D.mi_", {{}, {{0, 10, 0, 62}}});
    // The standard drum rules still name dr_a, which drum3 does not hold; a rule for an absent
    // component does not fail the load.
    const ManagerPtr manager = LoadedManager(folder, 3, 12);
    EXPECT_EQ(Names(manager->GetDrumLibrary()), std::vector<std::string>{"dr_b"});
    EXPECT_EQ(Names(manager->GetChordLibrary()), std::vector<std::string>{"D"});
    // A folder that is missing gives an empty library, no failure.
    const ManagerPtr empty = LoadedManager(folder, 7, 1);
    EXPECT_EQ(empty->GetDrumLibrary().GetCount(), 0);

    // A relative root is taken from the working directory, for listings and rule files alike.
    const fs::path previous = fs::current_path();
    // The working directory belongs to the whole process, so it is put back at the end. The checks
    // in between are EXPECTs, which do not leave the test early and skip that step.
    fs::current_path(folder.Root().parent_path());
    CScoreLibraryManager relative;
    relative.SetRoot(folder.Root().filename().string());
    EXPECT_TRUE(relative.LoadLibraries(1, 1)) << relative.GetLoadError();
    EXPECT_EQ(relative.GetRoot(), folder.RootText() + "/");
    EXPECT_EQ(relative.GetIntroLibrary().GetCount(), 1);
    fs::current_path(previous);
}

// The name in a rule may carry an extension, a folder or a carriage return, and further tokens are
// ignored. When two lines share number 3, the lookup by number gives the later component, yet both
// components keep 3 as their own rule number. A line without a name, an unknown name and a
// 400-character token are passed over.
TEST(ScoreLibraries, DrumRulesNumberComponentsAndALaterLineWins) {
    MusicFolder folder;
    folder.WriteStandardLibrary();
    folder.Midi("drum1/dr_slow.mi_", {{}, {{0, 10, 9, 36}}});
    folder.Midi("drum1/dr_fast.mi_", {{}, {{0, 10, 9, 36}}});
    folder.Text("rules/drum.txt",
                "# comment\n\n3 dr_slow.mi_\r\n3\tdrum1/dr_fast extra tokens\n7 missing\n5\n"
                "x dr_a\n" +
                    std::string(400, 'y') + "\n");
    const ManagerPtr manager = LoadedManager(folder);
    CDrumLibrary& drums = manager->GetDrumLibrary();
    EXPECT_EQ(drums.FindByNumber(3)->GetName(), "dr_fast");
    EXPECT_EQ(drums.FindByName("dr_slow")->GetRuleNumber(), 3);
    EXPECT_EQ(drums.FindByName("dr_fast")->GetRuleNumber(), 3);
    EXPECT_EQ(drums.FindByNumber(0)->GetName(), "dr_a");  // "x" reads as 0, as atoi would
    EXPECT_EQ(drums.FindByNumber(7), nullptr);
    EXPECT_FALSE(drums.FindByName("dr_slow")->IsLoaded()) << "lookups by rule never load";
}

// Each rule file gets a new folder, so exactly one is missing at a time. The root is given with a
// trailing slash here, which must work as well as one without.
TEST(ScoreLibraries, AMissingRuleFileFailsTheLoadAndSaysWhich) {
    for (const char* rule : {"rules/drum.txt", "rules/chord.txt", "rules/vocal.txt"}) {
        MusicFolder folder;
        folder.WriteStandardLibrary();
        folder.Remove(rule);
        CScoreLibraryManager manager;
        manager.SetRoot(folder.RootText() + "/");
        EXPECT_FALSE(manager.LoadLibraries(1, 1)) << rule;
        EXPECT_NE(manager.GetLoadError().find(rule), std::string::npos) << manager.GetLoadError();
    }
}

// Rule values are set while the libraries load, so they can be read here without calling Load() on
// the component. The drum number 1 is resolved through the drum rules to the component dr_a.
TEST(ScoreLibraries, VocalRulesFillTheComponentAndShortLinesFailTheLoad) {
    MusicFolder folder;
    folder.WriteStandardLibrary();
    folder.Text("rules/vocal.txt",
                "e_a1_01 4 3/4 1 (1/2_3/4),5_6/7,8_9_10 2,-4\nnobody 2\ne_a1_01\n");
    const ManagerPtr manager = LoadedManager(folder);
    auto* vocal = static_cast<CVocalComponent*>(manager->GetVocalLibrary().FindByName("e_a1_01"));
    EXPECT_EQ(vocal->GetBars(), 4);
    EXPECT_EQ(vocal->GetShapeKind(), 1);
    EXPECT_EQ(vocal->GetDrumPattern(), manager->GetDrumLibrary().FindByName("dr_a"));
    // A slash separates alternatives and an underscore joins two sets of them, each choice on the
    // left pairing with each on the right: 1/2_3/4 gives 1-3, 1-4, 2-3 and 2-4, and 5_6/7 gives
    // 5-6 and 5-7. The three-part item 8_9_10 adds nothing.
    const std::vector<std::vector<int>> grouping = {{1, 3}, {1, 4}, {2, 3}, {2, 4}, {5, 6}, {5, 7}};
    EXPECT_EQ(vocal->GetNoteGrouping(), grouping);
    EXPECT_EQ(vocal->GetExtraNumbers(), (std::vector<int>{2, -4}));

    // A known name followed by one, two or three fields fails the load. The text above shows two
    // short lines that do not: a name standing alone, and a line for a component that does not
    // exist.
    for (const char* line : {"e_a1_01 2", "e_a1_01 2 4/3", "e_a1_01 2 4/3 1"}) {
        folder.Text("rules/vocal.txt", std::string(line) + "\n");
        CScoreLibraryManager failing;
        failing.SetRoot(folder.RootText());
        EXPECT_FALSE(failing.LoadLibraries(1, 1)) << line;
        EXPECT_NE(failing.GetLoadError().find("line 1"), std::string::npos)
            << failing.GetLoadError();
    }
}

// The part is read from the letter and digit in the name, in either form, e_s1_07 or n_e2. An
// unknown part such as Z9 still loads with index -1, but a name without that form does not load at
// all. Index 8 for s1 is the same slot that an S1 line fills in a template.
TEST(ScoreComponents, VocalNamesGiveThePartIndex) {
    MusicFolder folder;
    folder.WriteStandardLibrary();
    const test::TrackSpec melody = {{0, 100, 0, 60}};
    for (const char* name : {"e_s1_07", "e_Z9_07", "vocal07", "n_e2"})
        folder.Midi(std::string("vocal/") + name + ".mi_", {{}, melody, melody});
    // With only two tracks the component is still listed and found by name, but Load() refuses it.
    folder.Midi("vocal/e_b1_two.mi_", {{}, melody});  // no mora track
    const ManagerPtr manager = LoadedManager(folder);
    CVocalLibrary& vocals = manager->GetVocalLibrary();
    struct Case {
        const char* name;
        bool loads;
        int partIndex;
    };
    const Case cases[] = {{"e_s1_07", true, 8},
                          {"e_Z9_07", true, -1},
                          {"vocal07", false, -1},
                          {"n_e2", true, 11},
                          {"e_b1_two", false, -1}};
    for (const Case& c : cases) {
        CScoreComponent* component = vocals.FindByName(c.name);
        ASSERT_NE(component, nullptr) << c.name;
        EXPECT_EQ(component->Load(), c.loads) << c.name;
        if (c.loads) {
            EXPECT_EQ(static_cast<CVocalComponent*>(component)->GetPartIndex(), c.partIndex)
                << c.name;
        }
    }
    EXPECT_EQ(vocals.FindByName("n_e2")->GetGenre()->genreClass, 1);
}

// Part names are read in either case and may be followed by a tab: b1 and B1 both mean slot 4,
// where the second line replaces the first instead of adding to it. Comment lines, a lone token
// and the unknown part X9 fill no slot.
TEST(ScoreComponents, TemplatePartsSkipUnknownChordsAndNames) {
    MusicFolder folder;
    folder.WriteStandardLibrary();
    folder.Text("template/e_02.txt",
                "#A1 C\nA1 C G Dm Am\n\nx\nX9 C G\nb1\tG\ns1 C G Am\nB1 Am Am\n");
    const ManagerPtr manager = LoadedManager(folder);
    // The standard library already holds e_01 at position 0, so e_02 lands at position 1.
    CTemplateComponent* tmpl = manager->GetTemplate(1);
    ASSERT_NE(tmpl, nullptr);
    // The last filled slot is S1 at index 8, which makes nine slots.
    EXPECT_EQ(tmpl->GetPartSlotCount(), 9);
    auto chordNames = [&](int index) {
        std::vector<std::string> names;
        for (const CScoreComponent* c : tmpl->GetPart(index)->GetChords().Items())
            names.push_back(c->GetName());
        return names;
    };
    EXPECT_EQ(chordNames(0),
              (std::vector<std::string>{"C", "G", "Am"}));             // Dm is not in the chord set
    EXPECT_EQ(chordNames(4), (std::vector<std::string>{"Am", "Am"}));  // the later B1 line wins
    EXPECT_EQ(chordNames(8), (std::vector<std::string>{"C", "G", "Am"}));
    // Unfilled slots and indexes outside the range both give null, so callers need only one check.
    for (int empty : {1, 2, 3, 5, 6, 7, 9, 11, -1})
        EXPECT_EQ(tmpl->GetPart(empty), nullptr) << empty;
    // Parts hold their chords; the chords themselves load only when a score needs them.
    EXPECT_FALSE(manager->GetChordLibrary().FindByName("Am")->IsLoaded());
}

// The two are matched by name alone. An och file without a template of the same name, like e_06,
// does not create one.
TEST(ScoreComponents, OchLayersJoinTheTemplateOfTheSameName) {
    MusicFolder folder;
    folder.WriteStandardLibrary();
    folder.Midi("och/e_05.mi_", {{}, {{0, 10, 6, 70}}});
    folder.Text("template/e_05.txt", "A1 C\n");
    folder.Midi("och/e_06.mi_", {{}, {{0, 10, 6, 70}}});
    const ManagerPtr manager = LoadedManager(folder);
    CTemplateLibrary& templates = manager->GetTemplateLibrary();
    CScoreComponent* och5 = manager->GetOchLibrary().FindByName("e_05");
    EXPECT_EQ(static_cast<CTemplateComponent*>(templates.FindByName("e_05"))->GetOchComponent(),
              och5);
    EXPECT_NE(static_cast<CTemplateComponent*>(templates.FindByName("e_01"))->GetOchComponent(),
              nullptr);
    EXPECT_EQ(templates.FindByName("e_06"), nullptr);
}

// Keys that leave 0 to 127 are moved by whole octaves until they fit, as many as it takes: 60 -
// 128 = -68, and six octaves up gives 4. Channel 9 keeps its key, since there a key selects a drum
// and not a pitch. Note-offs must move with their note-ons, which is why both are listed.
TEST(ScoreComponents, TransposedCopyLeavesPercussionAndTheComponentAlone) {
    MusicFolder folder;
    folder.WriteStandardLibrary();
    folder.Midi("chord1/X.mi_",
                {{}, {{0, 480, 0, 60}, {0, 480, 9, 42}, {480, 960, 0, 125}, {480, 960, 1, 2}}});
    const ManagerPtr manager = LoadedManager(folder);
    CChordComponent* chord = manager->GetChordByName("X");
    ASSERT_NE(chord, nullptr);
    const std::vector<NoteEvent> before = NoteEvents(*chord->GetComponentTrack());
    struct Case {
        int key;
        std::vector<int>
            keys;  // in the track's order: 60 on, 42 on, 60 off, 42 off, 125 on, 2 on, ...
    };
    const Case cases[] = {
        {3, {63, 42, 63, 42, 116, 5, 116, 5}},     // 128 folds down an octave
        {-3, {57, 42, 57, 42, 122, 11, 122, 11}},  // -1 folds up an octave
        {0, {60, 42, 60, 42, 125, 2, 125, 2}},
        {-128, {4, 42, 4, 42, 9, 6, 9, 6}},
    };
    for (const Case& c : cases) {
        // The copy belongs to the caller, who must delete it.
        std::unique_ptr<CMIDITrack> copy(chord->CreateTransposedTrack(c.key));
        std::vector<int> keys;
        for (const NoteEvent& n : NoteEvents(*copy)) {
            keys.push_back(n.key);
            EXPECT_LE(n.key, 127);
        }
        EXPECT_EQ(keys, c.keys) << c.key;
    }
    // The component is shared by later uses, so transposing must leave its own track as it was.
    EXPECT_EQ(NoteEvents(*chord->GetComponentTrack()), before);
}

// The component track is the second track of the file. A file with one track therefore loads, but
// has no component track and nothing to transpose, so callers must expect null from both.
TEST(ScoreComponents, SingleTrackPatternsLoadWithoutATrackAndBadFilesDoNotLoad) {
    MusicFolder folder;
    folder.WriteStandardLibrary();
    folder.Midi("chord1/Solo.mi_", {{{0, 10, 0, 60}}});
    folder.Text("chord1/Junk.mi_", "not midi at all");
    const ManagerPtr manager = LoadedManager(folder);
    CChordComponent* solo = manager->GetChordByName("Solo");
    ASSERT_NE(solo, nullptr);
    EXPECT_EQ(solo->GetComponentTrack(), nullptr);
    EXPECT_EQ(solo->CreateTransposedTrack(0), nullptr);
    // Junk is listed in the library, but the manager's getter tries to load it and gives null. The
    // reason stays on the component, where the plain lookup by name can still reach it.
    EXPECT_EQ(manager->GetChordByName("Junk"), nullptr);
    EXPECT_FALSE(manager->GetChordLibrary().FindByName("Junk")->GetLoadError().empty());
    EXPECT_EQ(manager->GetChordByName("Nothing"), nullptr);
}

TEST(ScoreComponents, AComponentFileIsReadOnceAndOnlyWhenUsed) {
    MusicFolder folder;
    folder.WriteStandardLibrary();
    const ManagerPtr manager = LoadedManager(folder);
    ASSERT_NE(manager->GetIntro(0), nullptr);
    // The file is deleted after the first use, so the second lookup can succeed only from memory.
    folder.Remove("intro/e_01.mi_");
    EXPECT_NE(manager->GetIntro(0), nullptr) << "a loaded component does not read its file again";
    // A file that fails is retried by the next lookup.
    folder.Text("outro/e_01.mi_", "broken");
    EXPECT_EQ(manager->GetOutro(0), nullptr);
    // Only success is remembered: replacing the broken file is enough, with no need to load the
    // libraries again.
    folder.Midi("outro/e_01.mi_", {{}, {{0, 1920, 0, 74}}});
    EXPECT_NE(manager->GetOutro(0), nullptr);
    EXPECT_EQ(test::NoteOns(*manager->GetOutro(0)->GetComponentTrack()).size(), 1u);
}

}  // namespace
}  // namespace tovi
