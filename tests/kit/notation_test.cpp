// The notation parser: pitches, the cursor, mora marks, patterns, and the
// one-line errors that name file and line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compose/notation.h"

namespace tovi::kit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Names give (octave + 1) * 12 plus the step in the octave, so Bb2 is 3 * 12 + 10 = 46. A bare
// number is taken as the key itself, within 0 to 127: G9 is the top key, and G#9 would be 128.
TEST(KitNotation, PitchNamesNumbersAndDrumNames) {
    const struct {
        const char* text;
        // -1 stands for text that is no pitch.
        int key;
    } cases[] = {{"C4", 60},  {"A3", 57},  {"C#4", 61},  {"Bb2", 46}, {"C-1", 0},
                 {"G9", 127}, {"64", 64},  {"kick", 36}, {"chh", 42}, {"H3", -1},
                 {"G#9", -1}, {"128", -1}, {"C", -1},    {"A10", -1}};
    for (const auto& c : cases) EXPECT_EQ(ParsePitch(c.text), c.key) << c.text;
}

// Keeps the stored order, so ElementsAre also pins the order of notes within a chord.
std::vector<int> Keys(const KitTrack& track) {
    std::vector<int> keys;
    for (const auto& n : track.notes) keys.push_back(n.key);
    return keys;
}

// A beat is 480 ticks and tick 0 is bar one, so the one-beat pickup puts its two half-beat notes
// at -480 and -240.
TEST(KitNotation, VocalMarksMoraeAndAPickupStartsBeforeBarOne) {
    Kit kit;
    ParseNotationText(kit, "vocal", "v.txt",
                      "vocal m_A1_x bars=2 shape=5 drum=1 group=(1) pickup=1\n"
                      "track 1 ch=0 vel=90\n"
                      "*E5:.5 *F5:.5 | *A5:1 *B5:1 C6:1 B5:1 | *A5:1 r:1 *E5:2\n"
                      "end\n");
    // An empty ElementsAre() prints the parser's messages when it fails. It has to be an ASSERT,
    // because the lines below index into components.
    ASSERT_THAT(kit.errors, ElementsAre());
    ASSERT_EQ(kit.components.size(), 1u);
    const auto& c = kit.components[0];
    EXPECT_EQ(c.pickupTick, 480);
    ASSERT_EQ(c.tracks.size(), 2u);
    EXPECT_EQ(c.tracks[0].notes.front().startTick, -480);
    // One marker per '*', spanning the whole melisma of its mora.
    const auto& markers = c.tracks[1];
    // The parser adds this track itself; a vocal text that writes track 2 is an error, as the last
    // test shows.
    EXPECT_EQ(markers.index, 2);
    ASSERT_EQ(markers.notes.size(), 6u);
    // The fourth '*' is on B5 at beat two. C6 and the second B5 carry no mark, so they belong to
    // the same mora and the marker lasts three beats.
    EXPECT_EQ(markers.notes[3].startTick, 480);
    EXPECT_EQ(markers.notes[3].lengthTick, 3 * 480);
    // Bar two holds one beat of A5 and a beat of rest before the last marked note.
    EXPECT_EQ(markers.notes[5].startTick, 1920 + 960);
}

TEST(KitNotation, PatternsFollowTheChordAndWalkUpToTheNext) {
    Kit kit;
    ParseNotationText(kit, "intro", "i.txt",
                      "pattern bass low=E1 = R:2 5:1 >:1\n"
                      "pattern pad low=A3 = [3 5 R']:2& R,:2\n"
                      "intro m_x bars=2\n"
                      "track 1 ch=2\n"
                      "{Am,E7 bass Am}\n"
                      "track 2 ch=6\n"
                      "{Dm pad} @2 [A3 C4]:1&\n"
                      "end\n");
    ASSERT_THAT(kit.errors, ElementsAre());
    const auto& c = kit.components[0];
    // Am: A1 E2 and D#1, a semitone under E7's root; E7: E1 B1 and G#1, into
    // the Am named after the pattern.
    EXPECT_THAT(Keys(c.tracks[0]), ElementsAre(33, 40, 27, 28, 35, 32));
    // With low=A3 the Dm root is D4 (62), so 3 and 5 give F4 and A4, R' is an octave up at 74 and
    // R, an octave down at 50, below the low limit.
    EXPECT_THAT(Keys(c.tracks[1]), ElementsAre(65, 69, 74, 50, 57, 60));
    EXPECT_EQ(c.tracks[1].notes[3].startTick, 0);     // '&' kept the cursor at the chord's start
    EXPECT_EQ(c.tracks[1].notes[4].startTick, 1920);  // '@2' is the start of bar 2
}

// The template is found by the component's own name, so it must be in the kit before the parse.
// The patterns alternate over its four bars: root, rest, root, rest.
TEST(KitNotation, EachFollowsTheTemplateBarByBarAndCyclesPatterns) {
    Kit kit;
    kit.templates["m_t"] = ParseTemplateText("m_t", "A1 Am Dm\ns1 F E7\n");
    ParseNotationText(kit, "och", "o.txt",
                      "pattern root low=C3 = R:4\n"
                      "pattern rest = r:4\n"
                      "och m_t\n"
                      "track 1 ch=2\n"
                      "{each root,rest}\n"
                      "track 2 ch=8\n"
                      "@S1+1 {each root}\n"
                      "end\n");
    ASSERT_THAT(kit.errors, ElementsAre());
    const auto& c = kit.components[0];
    EXPECT_EQ(c.bars, 4);                                 // the template's length
    EXPECT_THAT(Keys(c.tracks[0]), ElementsAre(57, 53));  // Am, (rest), F, (rest)
    EXPECT_THAT(Keys(c.tracks[1]), ElementsAre(52));      // E7 in the last bar only
    // S1 begins at the third bar and +1 moves one bar on, so 'each' has only the fourth bar left
    // to fill.
    EXPECT_EQ(c.tracks[1].notes[0].startTick, 3 * 1920);
}

// A grid leaves the cursor where it was, so the snare row starts at tick 0 like the kick row.
// Steps are 480 ticks in grid 4 and 960 in grid 2, which puts the X and the o on the same tick.
TEST(KitNotation, GridStepsStackFromTheCursor) {
    Kit kit;
    ParseNotationText(
        kit, "drum1", "d.txt",
        "drum d_x rule=1 bars=1\ntrack 1 ch=9 vel=60\ngrid 4 kick x.X.\ngrid 2 snare .o\nend\n");
    ASSERT_THAT(kit.errors, ElementsAre());
    const auto& notes = kit.components[0].tracks[0].notes;
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1].startTick, 960);
    // X plays louder than the track's velocity of 60, and o below it softer.
    EXPECT_EQ(notes[1].velocity, 80);
    EXPECT_EQ(notes[2].startTick, 960);
    EXPECT_EQ(notes[2].velocity, 35);
}

TEST(KitNotation, ErrorsNameTheFileAndLine) {
    const struct {
        const char* library;
        const char* text;
        const char* error;
    } cases[] = {
        {"intro", "intro m_x bars=1\ntrack 1\nA3:1 | A3:1\nend\n", "x.txt:3: bar line at tick 480"},
        {"intro", "intro m_x bars=1\ntrack 1\nA3:1\n", "has no 'end'"},
        {"intro", "intro m_x bars=1\ntrack 1\nA3:1/0\nend\n", "x.txt:3: bad length"},
        {"intro", "intro m_x bars=1\ntrack 1\nA3:1/7\nend\n", "not a whole number of ticks"},
        {"intro", "intro m_x bars=1\ntrack 1\n*A3:1\nend\n", "vocal melodies only"},
        {"intro", "intro m_x\ntrack 1\nA3:1\nend\n", "x.txt:1: a intro component needs bars=N"},
        {"vocal", "vocal m_A1_x bars=4 shape=5 drum=1 group=1 pickup=1\nend\n",
         "only a two-bar melody"},
        {"vocal", "vocal m_A1_x bars=2 shape=5 drum=1 group=1\ntrack 2\n*A5:1\nend\n",
         "do not write it"},
        {"och", "och m_none\nend\n", "has no template of the same name"},
        {"chord1", "drum d bars=1\nend\n", "belongs in the folder drumN"},
        {"intro", "intro m_x bars=1\ntrack 1\nG9:1 {Am nothing}\nend\n",
         "x.txt:3: no pattern named 'nothing'"},
        {"intro", "intro m_x bars=1\ntrack 1\n[A3 C4:1\nend\n", "missing ']'"},
        {"intro", "pattern b low=E1 = R:3 >:1\nintro m_x bars=1\ntrack 1\n{E7 b}\nend\n",
         "x.txt:4: '>' walks up to the next chord, and none follows here"},
    };
    for (const auto& c : cases) {
        // Errors pile up in the kit, so each case needs a fresh one for front() to be its own
        // first error.
        Kit kit;
        // The library name matters too: it decides which component kinds and marks are allowed.
        ParseNotationText(kit, c.library, "x.txt", c.text);
        ASSERT_FALSE(kit.errors.empty()) << c.text;
        EXPECT_THAT(kit.errors.front(), HasSubstr(c.error)) << c.text;
    }
}

}  // namespace
}  // namespace tovi::kit
