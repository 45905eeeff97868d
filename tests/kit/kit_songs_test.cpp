// Songs built from the built kit: every template and chord style with
// every melody, and the sample songs, give three scores that line up verse
// by verse, keep chords, bass and drums in every bar of the body, and play
// in an independent synthesiser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#if __has_include(<sndfile.h>)
#include <sndfile.h>
// libsndfile is optional at build time. Without this macro the FluidSynth test compiles to a skip,
// and the rest of the file is unaffected.
#define KIT_TEST_HAS_SNDFILE 1
#endif

#include "compose/kit_check.h"
#include "compose/notation.h"
#include "compose/song_compose.h"
#include "midi/event.h"
#include "midi/midi_data.h"
#include "platform/settings/tovi_env.h"
#include "record/song_file.h"
#include "record/song_views.h"
#include "score/song_scores.h"
#include "song/song_object.h"
#include "tests/kit/scratch_dir.h"
#include "theme/theme_table.h"
#include "tools/imagekit/scene_painter.h"
#include "voice/echo_vocal_generator.h"
#include "voice/open_voice_engine.h"

namespace tovi::kit {
namespace {

namespace fs = std::filesystem;
const std::string kBuiltMusic = std::string(TOVI_DATA_DIR) + "/music";
// The kit check holds every intro to exactly this length, so a verse of the accompaniment takes
// kIntroBars plus its body bars, and bar numbers can be split with a division and a remainder.
constexpr int kIntroBars = 4;

// What one pass over a score collects. A bar without any note-on has no entry in the map, so look
// it up with count before calling at.
struct Sounding {
    std::map<int, std::set<int>> channelsOfBar;   // bar -> channels with a note-on
    std::vector<std::pair<int32_t, int>> melody;  // (tick, key) of channel 0
};

// Reads track 0, where the assembled scores keep all their channels together, and takes event
// times as absolute ticks, so dividing by kTicksPerBar gives the bar counted from 0.
Sounding Scan(const CMIDIData& score) {
    Sounding s;
    const CMIDITrack* track = score.GetTrack(0);
    for (int i = 0; i < track->GetEventCount(); ++i) {
        const auto* on = dynamic_cast<const CNoteOn*>(track->GetEvent(i));
        // In MIDI a note-on with velocity 0 is a note-off, so counting it would make a silent bar
        // look played.
        if (!on || on->GetVelocity() == 0) continue;
        s.channelsOfBar[on->GetTime() / kTicksPerBar].insert(on->GetChannel());
        if (on->GetChannel() == 0) s.melody.emplace_back(on->GetTime(), on->GetKey());
    }
    return s;
}

// BarChords has one entry for each bar of the body, so its size is the body's length without the
// intro. A template name the folder lacks makes at() throw.
int VerseBars(const std::string& templateName) {
    auto plan = LoadMusicFolder(kBuiltMusic).kit.templates.at(templateName);
    return static_cast<int>(plan.BarChords().size());
}

// The full accompaniment plays intro and body per verse; the vocal score
// sings each body four bars earlier on its own clock. Every body bar has
// chords (1), bass (2) and drums (9); the voice sings only inside bodies,
// in the range the voice can sing at this key.
void ExpectVersesLineUp(const CSongScores& scores, int verseBars, int key,
                        const std::string& what) {
    const auto oke = Scan(*scores.GetOkeScore());
    const auto vocal = Scan(*scores.GetVocalScore());
    const auto guitar = Scan(*scores.GetGuitarScore());
    const int verses = scores.GetVerseCount();
    for (int v = 0; v < verses; ++v) {
        // With a 22-bar body, verse 0 has its intro in bars 0 to 3 and its body in 4 to 25. Verse
        // 1 starts at bar 26, its body runs from 30 to 51, and the outro begins at 52.
        const int start = v * (kIntroBars + verseBars);
        for (int bar = start + kIntroBars; bar < start + kIntroBars + verseBars; ++bar) {
            // An empty bar becomes an empty set here, so it is reported as three missing channels
            // with the song's name instead of ending in an exception from at().
            const auto& channels =
                oke.channelsOfBar.count(bar) ? oke.channelsOfBar.at(bar) : std::set<int>{};
            for (int channel : {1, 2, 9})
                EXPECT_TRUE(channels.count(channel))
                    << what << ": bar " << bar << " lacks channel " << channel;
            EXPECT_TRUE(guitar.channelsOfBar.count(bar) && guitar.channelsOfBar.at(bar).count(1))
                << what << ": guitar bar " << bar;
        }
    }
    for (const auto& [tick, note] : vocal.melody) {
        const int bar = tick / kTicksPerBar;
        // On the vocal clock the body comes first and the four-bar gap after it. With 22 body
        // bars, remainders 0 to 21 are sung and 22 to 25 belong to the interlude, where no melody
        // note may start.
        const int inVerse = bar % (kIntroBars + verseBars);
        EXPECT_LT(inVerse, verseBars)
            << what << ": the voice sings in the interlude at bar " << bar;
        EXPECT_LT(bar / (kIntroBars + verseBars), verses) << what;
        // The vocal score is written two octaves above the sung pitch, hence the 24. Note 69
        // becomes 440 * 2^(-24/12) = 110 Hz and note 88 about 329.6 Hz, the two ends of the range.
        // The 0.01 below absorbs rounding.
        const double hz = 440.0 * std::pow(2.0, (note - 24 - 69) / 12.0);
        // The range is only demanded for shifts of up to four semitones either way; a song shifted
        // further is not held to it.
        if (std::abs(key) <= 4) {
            EXPECT_GE(hz, 110.0 - 0.01) << what << " at tick " << tick;
            EXPECT_LE(hz, 330.0 + 0.01) << what << " at tick " << tick;
        }
    }
    // The accompaniment's last verse body ends where the outro begins.
    const int outroBar = verses * (kIntroBars + verseBars);
    // This is the last intro bar before the final body: with two verses of 22 bars, 52 - 22 - 1 =
    // 29. It must hold notes, just as the first bar of the outro must.
    EXPECT_FALSE(oke.channelsOfBar.count(outroBar - verseBars - 1) == 0) << what;
    EXPECT_TRUE(oke.channelsOfBar.count(outroBar)) << what << ": no outro at bar " << outroBar;
}

// ラ is one mora and one character, so the text has exactly the number of morae asked for and fits
// any shape.
std::string Katakana(int morae) {
    std::string text;
    for (int i = 0; i < morae; ++i) text += "ラ";
    return text;
}

TEST(KitSongs, EveryTemplateAndChordStyleWithEveryMelodyBuildsAllThreeScores) {
    auto index = IndexMusicFolder(kBuiltMusic);
    ASSERT_TRUE(index) << index.error().message;
    // Each part's melodies in turn, so that every one is sung somewhere.
    std::map<int, std::vector<size_t>> melodiesOfPart;
    // Groups vocal indexes by part number, so that a phrase can only draw from melodies that may
    // sing its part.
    for (size_t i = 0; i < index->vocals.size(); ++i)
        melodiesOfPart[index->vocalParts[i]].push_back(i);
    // These counters carry on from song to song. Restarting them for each song would sing the
    // first melodies again and again and leave the later ones out.
    std::map<int, size_t> nextOfPart;
    std::set<size_t> sung;
    static const char* const kStyles[] = {"cccc", "amamamam", "m_amamamam"};
    int song = 0;
    for (const auto& templateName : index->templates) {
        // PartStartBar is negative when the template lacks the part. A template with an E1 part
        // has twelve phrases in a verse and the others ten.
        const int perVerse =
            LoadMusicFolder(kBuiltMusic).kit.templates.at(templateName).PartStartBar("E1") >= 0
                ? 12
                : 10;
        const int verseBars = VerseBars(templateName);
        for (int style = 0; style < 3; ++style, ++song) {
            // Runs through -4 to 4: song 0 gets -4, song 8 gets 4 and song 9 starts over. These
            // are the keys for which the pitch range is checked.
            const int key = song % 9 - 4;
            std::string text = "title: 試験\ntempo: 76\nkey: " + std::to_string(key) +
                               "\ndrum-set: " + std::to_string(song % 2 + 1) +
                               "\nchord-set: " + std::to_string(style % 2 + 1) +
                               "\ntemplate: " + templateName +
                               "\nintro: " + index->intros[song % index->intros.size()] +
                               "\noutro: " + index->outros[song % index->outros.size()] +
                               "\nchord-style: " + kStyles[style] + "\n";
            for (int p = 0; p < 2 * perVerse; ++p) {
                const int part = p % perVerse;
                auto& pool = melodiesOfPart.at(part);
                // Takes the part's melodies in turn and wraps round at the end. Six templates,
                // three styles and two verses draw each of the first ten parts 36 times, so a part
                // with more melodies than that would leave some unsung.
                const size_t vocal = pool[nextOfPart[part]++ % pool.size()];
                sung.insert(vocal);
                const std::string& shape = index->vocalShapes[vocal];
                // The shape and the number of morae both come from the chosen melody, because the
                // composer refuses a named melody whose shape differs from the phrase's.
                text += "phrase: " + shape + " | 行 | " + Katakana(ShapeMoraCount(shape)) +
                        " | vocal=" + index->vocals[vocal] + "\n";
            }
            const std::string what = templateName + " " + kStyles[style];
            auto record = ComposeSong(text, *index, false);
            ASSERT_TRUE(record) << what << ": " << record.error().message;
            CSongScores scores(*record);
            const auto status = scores.Build(kBuiltMusic);
            ASSERT_TRUE(status) << what << ": " << status.error().message;
            EXPECT_EQ(scores.GetVerseCount(), 2) << what;
            ExpectVersesLineUp(scores, verseBars, key, what);
        }
    }
    // The set holds distinct indexes, so equal sizes mean that no melody of the index was left
    // out.
    EXPECT_EQ(sung.size(), index->vocals.size()) << "melodies never sung";
}

// Each verse body opens with an A1 melody. Whatever melody opens it, the
// vocal score holds a marker for every mora of the lyrics, and the voice,
// following the markers, sings the last mora: the timeline's last phrase
// ends after that mora's vowel has begun.
TEST(KitSongs, EveryVerseOpeningMelodySingsEveryMoraToTheLast) {
    auto index = IndexMusicFolder(kBuiltMusic);
    ASSERT_TRUE(index) << index.error().message;
    const fs::path dir = ScratchDir("kit_openers");
    // The voice is prepared (its sequences built) but never rendered.
    std::unique_ptr<VoiceEngine, decltype(&VoiceEngineClose)> engine(
        OpenVoiceEngineAt(std::string(TOVI_DATA_DIR) + "/dic/pelund006b.vsd"), &VoiceEngineClose);
    ASSERT_TRUE(engine) << "the data kit has no voice dictionary";
    static const char* const kStyles[] = {"cccc", "amamamam", "m_amamamam"};
    static const char* const kShapes[] = {"4/3", "3/4", "5", "4/4"};
    int combinations = 0;
    for (const auto& templateName : index->templates) {
        const int perVerse =
            LoadMusicFolder(kBuiltMusic).kit.templates.at(templateName).PartStartBar("E1") >= 0
                ? 12
                : 10;
        for (const char* style : kStyles)
            for (size_t opener = 0; opener < index->vocals.size(); ++opener) {
                // Part 0 is A1, the part that opens each verse; melodies of other parts cannot
                // take that place.
                if (index->vocalParts[opener] != 0) continue;
                const std::string what = templateName + " " + style + " " + index->vocals[opener];
                std::string text = std::string("title: 試験\ntempo: 80\ntemplate: ") +
                                   templateName + "\nintro: " + index->intros[0] +
                                   "\noutro: " + index->outros[0] + "\nchord-style: " + style +
                                   "\n";
                // Counts the morae written into the text, as the number of markers the vocal score
                // must hold later.
                int morae = 0;
                for (int p = 0; p < 2 * perVerse; ++p) {
                    // The opener under test sings the first phrase of both verses. The rest cycle
                    // through the shapes and let the composer pick: with ten phrases to a verse,
                    // phrase 10 is the opener again and phrase 11 takes kShapes[3], 4/4.
                    const std::string shape =
                        p % perVerse == 0 ? index->vocalShapes[opener] : kShapes[p % 4];
                    morae += ShapeMoraCount(shape);
                    text += "phrase: " + shape + " | 行 | " + Katakana(ShapeMoraCount(shape)) +
                            (p % perVerse == 0 ? " | vocal=" + index->vocals[opener] : "") + "\n";
                }
                auto record = ComposeSong(text, *index, false);
                ASSERT_TRUE(record) << what << ": " << record.error().message;
                const std::string path = (dir / "song.enka").string();
                // The song object loads from a path, so the record goes through a real file. The
                // same name is reused and overwritten for each combination, and the salt must
                // match the one given to Load.
                ASSERT_TRUE(WriteSongFile(path, tovi::kDefaultDigestSalt, *record)) << what;
                CUSongDataX song(engine.get());
                ASSERT_TRUE(
                    song.Load(path, false, {kBuiltMusic, std::string(tovi::kDefaultDigestSalt)}))
                    << what << ": " << song.GetLoadError();
                ++combinations;

                // Channel 1 of the vocal score carries one note for each mora, while the melody is
                // on channel 0. Fewer markers than morae means that part of an opening pickup was
                // cut off.
                int markers = 0;
                const CMIDITrack* vocal = song.GetVocalScore()->GetTrack(0);
                for (int i = 0; i < vocal->GetEventCount(); ++i) {
                    const auto* on = dynamic_cast<const CNoteOn*>(vocal->GetEvent(i));
                    markers += on && on->GetVelocity() > 0 && on->GetChannel() == 1;
                }
                EXPECT_EQ(markers, morae) << what;

                const CVocalGenerator* voice = song.GetVocalGenerator();
                ASSERT_NE(voice, nullptr) << what;
                const auto& moras = voice->GetMoras();
                // The generator may hold more moras than the lyrics have, so the last sung one is
                // found by its count, at morae - 1, and not with back().
                ASSERT_GE(static_cast<int>(moras.size()), morae) << what;
                const auto& lastMora = moras[static_cast<size_t>(morae - 1)];
                ASSERT_FALSE(lastMora.phonemes.empty()) << what;
                // The last phoneme of the mora is its vowel. Frames are 8 ms long and the lead-in
                // is counted in sixtieths of a second, so frame 100 with a lead-in of 90 gives 800
                // + 1500 = 2300 ms, on the same clock as the segments' endMs.
                const int vowelMs =
                    lastMora.phonemes.back().startFrame * 8 + GetLeadInTime(*record) * 1000 / 60;
                const CSegmentInfoArray& segments = voice->GetSegments();
                // Later phrase segments overwrite earlier ones, so the last one's end remains.
                // With no phrase at all the value stays -1 and the comparison fails.
                int lastPhraseEndMs = -1;
                for (int i = 0; i < segments.GetCount(); ++i)
                    if (segments.GetAt(i)->kind == kSegmentPhrase)
                        lastPhraseEndMs = segments.GetAt(i)->endMs;
                EXPECT_GT(lastPhraseEndMs, vowelMs) << what;
            }
    }
    // Four templates, three styles and eight opening melodies, two for each of the four shapes,
    // make 96. The floor keeps the loops from passing on a nearly empty index.
    EXPECT_GE(combinations, 4 * 3 * 8);
    fs::remove_all(dir);
}

// The songs the build composed from kit/sample.
std::vector<fs::path> SampleSongs() {
    std::vector<fs::path> songs;
    // Names come from the source folder and files from the built one. A sample that the build did
    // not compose therefore gives a path that fails to load in the tests, instead of dropping out
    // of the list.
    const fs::path built = std::string(TOVI_DATA_DIR) + "/sample";
    for (const auto& entry : fs::directory_iterator(std::string(TOVI_SOURCE_DIR) + "/kit/sample")) {
        if (entry.path().extension() != ".txt") continue;
        songs.push_back(built / (entry.path().stem().string() + ".enka"));
    }
    // directory_iterator promises no order, so the list is sorted to run the songs in the same
    // order each time.
    std::sort(songs.begin(), songs.end());
    return songs;
}

TEST(KitSongs, SampleSongsHaveChordsBassAndDrumsInEveryBarOfTheBody) {
    auto index = IndexMusicFolder(kBuiltMusic);
    ASSERT_TRUE(index) << index.error().message;
    // Gathers what the samples use, so that the end of the test can ask for variety across the set
    // as well as correctness in each song.
    std::set<int> phraseCounts, keys, styles, tempos;
    bool guitarOnly = false;
    int composed = 0;
    for (const auto& path : SampleSongs()) {
        auto contents = LoadSongFile(path.string(), tovi::kDefaultDigestSalt);
        ASSERT_TRUE(contents) << path << ": " << contents.error().message;
        ASSERT_TRUE(contents->digestValid) << path;
        const USongData& record = contents->record;
        // The cast turns a negative index into a huge one, so this bound guards the templates
        // lookup a few lines further on against both ends.
        ASSERT_LT(static_cast<size_t>(record.templateIndex), index->templates.size()) << path;
        ++composed;
        CSongScores scores(record);
        const auto status = scores.Build(kBuiltMusic);
        ASSERT_TRUE(status) << path << ": " << status.error().message;
        ExpectVersesLineUp(scores, VerseBars(index->templates[record.templateIndex]), record.key,
                           path.filename());
        phraseCounts.insert(record.phraseCount);
        keys.insert(record.key);
        styles.insert(record.chordStyle);
        tempos.insert(record.tempo);
        guitarOnly = guitarOnly || record.guitarOnly;
    }
    EXPECT_GE(composed, 5);
    // The samples must cover every phrase count the composer accepts, and between them use all
    // three chord styles and no other value.
    EXPECT_THAT(phraseCounts, ::testing::IsSupersetOf({10, 12, 20, 24}));
    EXPECT_THAT(styles, ::testing::ElementsAre(0, 1, 2));
    // Sets are ordered, so begin() is the lowest value and rbegin() the highest. The samples have
    // to reach three semitones down and up, and to include both a slow and a fast song.
    EXPECT_LE(*keys.begin(), -3);
    EXPECT_GE(*keys.rbegin(), 3);
    EXPECT_LE(*tempos.begin(), 60);
    EXPECT_GE(*tempos.rbegin(), 100);
    EXPECT_TRUE(guitarOnly);
}

// In the accompaniment as assembled (intro, verses, interludes, outro), a
// bass note on the last beat of a bar leads into the next bar's note by a
// step or from the fifth: never a tritone, wherever the two components meet.
TEST(KitSongs, SampleSongsBassNeverLeapsATritoneOutOfAWalkUp) {
    for (const auto& path : SampleSongs()) {
        auto contents = LoadSongFile(path.string(), tovi::kDefaultDigestSalt);
        ASSERT_TRUE(contents) << path << ": " << contents.error().message;
        CSongScores scores(contents->record);
        ASSERT_TRUE(scores.Build(kBuiltMusic)) << path;
        std::vector<std::pair<int32_t, int>> bass;
        const CMIDITrack* track = scores.GetOkeScore()->GetTrack(0);
        for (int i = 0; i < track->GetEventCount(); ++i) {
            const auto* on = dynamic_cast<const CNoteOn*>(track->GetEvent(i));
            if (on && on->GetVelocity() > 0 && on->GetChannel() == 2)
                bass.emplace_back(on->GetTime(), on->GetKey());
        }
        // Sorted by tick and then key, so that the next element is the next bass note in time,
        // including across the joins between intro, body and outro.
        std::sort(bass.begin(), bass.end());
        int walks = 0;
        for (size_t i = 0; i + 1 < bass.size(); ++i) {
            const auto [tick, key] = bass[i];
            const auto [nextTick, nextKey] = bass[i + 1];
            // Keeps only a note in the last beat whose successor starts exactly on the next bar
            // line. A bass note at tick 1440 followed by one at 1920 counts; followed by one at
            // 2160 it does not.
            if (tick % kTicksPerBar < 3 * 480 ||
                nextTick != (tick / kTicksPerBar + 1) * kTicksPerBar)
                continue;
            ++walks;
            // The remainder folds octaves away: 39 to 45 is 6, and 39 to 57 is 18, which also
            // leaves 6. Both are tritones.
            EXPECT_NE(std::abs(nextKey - key) % 12, 6)
                << path.filename() << ": bass " << key << " to " << nextKey << " at bar "
                << nextTick / kTicksPerBar + 1;
        }
        // Without a minimum number of walk-ups the test would pass on a bass line in which the
        // filter finds nothing.
        EXPECT_GT(walks, 10) << path.filename();
    }
}

// The drums build and vary: verse 2 does not copy verse 1, a fill on the
// last beat steps into B and into the sabi, and the sabi plays more and
// opens with a crash.
TEST(KitSongs, SampleSongsDrumsVaryByVerseFillIntoSectionsAndOpenUpInTheSabi) {
    auto index = IndexMusicFolder(kBuiltMusic);
    ASSERT_TRUE(index) << index.error().message;
    for (const auto& path : SampleSongs()) {
        auto contents = LoadSongFile(path.string(), tovi::kDefaultDigestSalt);
        ASSERT_TRUE(contents) << path << ": " << contents.error().message;
        // Songs marked guitar-only are left out, since the rules below are about the drums of the
        // full accompaniment.
        if (contents->record.guitarOnly) continue;
        CSongScores scores(contents->record);
        ASSERT_TRUE(scores.Build(kBuiltMusic)) << path;
        const auto plan = LoadMusicFolder(kBuiltMusic)
                              .kit.templates.at(index->templates[contents->record.templateIndex]);
        const int verseBars = static_cast<int>(plan.BarChords().size());
        // Drum hits by body bar of each verse: (tick in the bar, key).
        std::map<int, std::map<int, std::multiset<std::pair<int32_t, int>>>> hits;
        std::map<int, std::map<int, int>> velocity;  // summed by verse and body bar
        const CMIDITrack* track = scores.GetOkeScore()->GetTrack(0);
        for (int i = 0; i < track->GetEventCount(); ++i) {
            const auto* on = dynamic_cast<const CNoteOn*>(track->GetEvent(i));
            // Channel 9, counted from 0, is the percussion channel of General MIDI, where the key
            // chooses the drum instead of a pitch.
            if (!on || on->GetVelocity() == 0 || on->GetChannel() != 9) continue;
            const int bar = on->GetTime() / kTicksPerBar;
            const int verse = bar / (kIntroBars + verseBars);
            // The intro comes first on this clock, so its bars turn negative here and are skipped;
            // a verse number past the last is the outro. With a 22-bar body, bar 30 is verse 1 (30
            // / 26), body bar 30 % 26 - 4 = 0.
            const int inBody = bar % (kIntroBars + verseBars) - kIntroBars;
            if (inBody < 0 || verse >= scores.GetVerseCount()) continue;
            // A multiset keeps two hits of the same drum on the same tick apart, so the comparison
            // of the verses sees doubled strokes too.
            hits[verse][inBody].emplace(on->GetTime() % kTicksPerBar, on->GetKey());
            velocity[verse][inBody] += on->GetVelocity();
        }
        const std::string what = path.filename().string();
        const int b1 = plan.PartStartBar("B1"), s1 = plan.PartStartBar("S1");
        for (const auto& [verse, bars] : hits) {
            for (int section : {b1, s1}) {
                // The fill belongs to the bar before the section. A bar without any drum hit has
                // no entry, so at() would throw there.
                const auto& before = bars.at(section - 1);
                EXPECT_TRUE(std::any_of(before.begin(), before.end(),
                                        [](const auto& hit) {
                                            // Tick 3 * 480 begins the fourth beat. In the General
                                            // MIDI drum map 38 is the snare and 41 to 50 hold the
                                            // toms, once the hi-hats 42, 44 and 46 and the crash
                                            // 49 are taken out. A hi-hat simply keeping time is
                                            // therefore no fill.
                                            return hit.first >= 3 * 480 &&
                                                   (hit.second == 38 ||
                                                    (hit.second >= 41 && hit.second <= 50 &&
                                                     hit.second != 42 && hit.second != 44 &&
                                                     hit.second != 46 && hit.second != 49));
                                        }))
                    << what << " verse " << verse + 1 << ": no fill into bar " << section + 1;
            }
            // Key 49 is the crash cymbal, and it has to fall on tick 0, the very first beat of S1.
            EXPECT_TRUE(bars.at(s1).count({0, 49})) << what << ": the sabi opens without a crash";
            // Struck harder and more often: the summed velocity per bar.
            auto perBar = [&, verse = verse](int from, int to) {
                // Averages over the bars from `from` up to but not including `to`. A bar without
                // hits adds 0 and still counts in the divisor, so silence lowers the average.
                double sum = 0;
                for (int b = from; b < to; ++b) sum += velocity[verse][b];
                return sum / (to - from);
            };
            // The first six bars of the sabi are held against all the bars before B1. If those
            // average 1000 of summed velocity per bar, the sabi must exceed 1300.
            EXPECT_GT(perBar(s1, s1 + 6), perBar(0, b1) * 1.3) << what << " verse " << verse + 1;
        }
        if (scores.GetVerseCount() == 2) {
            int differing = 0;
            // Each bar that differs in any tick, key or number of hits adds one. Velocity is not
            // compared, so playing the same pattern louder does not count as variation.
            for (int b = 0; b < b1; ++b) differing += hits[0][b] != hits[1][b];
            // At least half of the bars before B1 must change, rounded down: four of them if B1
            // starts at body bar 8 or 9.
            EXPECT_GE(differing, b1 / 2) << what << ": verse 2's A drums copy verse 1";
        }
    }
}

// The pictures fit the words: a snow song shows snow, a harbour song a
// harbour. The stage, the picture folder and the background a song's theme
// bytes select all show one of the scenes its lyrics sing of.
TEST(KitSongs, SampleSongsShowTheScenesTheirWordsSingOf) {
    using imagekit::SceneKind;
    // Keyed by the sample's file name without extension. A new sample needs an entry here, or the
    // test stops and asks for one.
    const std::map<std::string, std::set<SceneKind>> scenes = {
        {"tovilane", {SceneKind::HarbourNight}},
        {"yuki_no_eki", {SceneKind::SnowyStation}},
        {"sakaba", {SceneKind::LanternAlley}},
        {"touge", {SceneKind::MountainPass, SceneKind::SunsetSea}},
        {"yuzuki", {SceneKind::MoonWater}},
        {"haru_no_michi", {SceneKind::CherryBlossom}},
        {"matsuri", {SceneKind::Festival, SceneKind::LanternAlley}},
        {"nagori_ame", {SceneKind::RainStreet}},
        {"tsuki_no_umi", {SceneKind::MoonWater}},
        {"yuunagi", {SceneKind::SunsetSea}},
    };
    for (const auto& path : SampleSongs()) {
        const std::string song = path.stem().string();
        ASSERT_TRUE(scenes.count(song)) << song << ": which scenes do its words sing of?";
        auto contents = LoadSongFile(path.string(), tovi::kDefaultDigestSalt);
        ASSERT_TRUE(contents) << path << ": " << contents.error().message;
        const USongData& r = contents->record;
        themes::ThemeSelection shown;
        // The theme bytes and the background index are only numbers in the record; the lookup
        // turns them into the three folder names compared below.
        ASSERT_TRUE(themes::LookupTheme(r.themeIndex1, r.themeIndex2, r.themeFlag1, r.themeFlag2,
                                        r.backgroundIndex, shown))
            << song;
        // Each of the three is checked by itself against the song's set. Where a song allows two
        // scenes, its stage and its pictures may show different ones.
        for (const std::string& folder : {shown.stageFolder, shown.pictureFolder, shown.background})
            EXPECT_TRUE(scenes.at(song).count(imagekit::SceneKindFor(folder)))
                << song << ": " << folder << " shows another scene";
    }
}

// The opening bars of a score as a MIDI file of their own.
void SaveOpening(const CMIDIData& score, int bars, const std::string& path) {
    // Uses 480 ticks to a beat, matching the source score, so that event times can be copied
    // without scaling.
    CMIDIData opening(0, 480);
    auto* track = new CMIDITrack;
    const CMIDITrack* source = score.GetTrack(0);
    for (int i = 0; i < source->GetEventCount(); ++i) {
        CEvent* event = source->GetEvent(i);
        // Note-offs are kept for one more bar so that notes held across the cut still end. For two
        // bars, all events before tick 3840 are copied, and note-offs up to and including 5760.
        const bool off = dynamic_cast<CNoteOff*>(event) != nullptr;
        if (event->GetTime() < bars * kTicksPerBar ||
            (off && event->GetTime() <= (bars + 1) * kTicksPerBar))
            track->AddEvent(event->Clone());
    }
    opening.AddTrack(track);
    // A fatal assertion in a helper returns from the helper alone. The test itself goes on and
    // then fails when FluidSynth does not get its input.
    ASSERT_TRUE(opening.SaveFile(path)) << opening.GetLastError();
}

TEST(KitSongs, TheScoresPlayInFluidSynthAndAreNotSilent) {
    const char* soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    // Both the program and the sound font are outside the project, so a machine without them skips
    // the test instead of failing it.
    if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0 || !fs::exists(soundFont))
        GTEST_SKIP() << "fluidsynth or " << soundFont
                     << " is not installed (Debian: fluidsynth, fluid-soundfont-gm)";
#ifndef KIT_TEST_HAS_SNDFILE
    GTEST_SKIP() << "built without libsndfile, which reads the rendered audio";
#else
    const auto songs = SampleSongs();
    // An empty list would run the loop zero times and pass without having played anything.
    ASSERT_FALSE(songs.empty());
    const fs::path dir = ScratchDir("kit_fluidsynth");
    for (const auto& song : songs) {
        auto contents = LoadSongFile(song.string(), tovi::kDefaultDigestSalt);
        ASSERT_TRUE(contents) << contents.error().message;
        CSongScores scores(contents->record);
        ASSERT_TRUE(scores.Build(kBuiltMusic)) << song;
        for (const auto& [name, score] : {std::pair{"accompaniment", scores.GetOkeScore()},
                                          std::pair{"guitar", scores.GetGuitarScore()},
                                          std::pair{"vocal", scores.GetVocalScore()}}) {
            const std::string what = song.stem().string() + " " + name;
            const auto mid = (dir / (what + ".mid")).string();
            const auto wav = (dir / (what + ".wav")).string();
            // Two bars are enough for the vocal score as well, since its first body starts at bar
            // 0 on its own clock.
            SaveOpening(*score, 2, mid);
            // -n and -i run FluidSynth without MIDI input and without its shell, so it ends when
            // the file does, and -F renders to a file instead of a sound device. The paths are
            // quoted because the file names contain a space.
            const std::string command = "fluidsynth -ni -q -F '" + wav + "' -r 44100 '" +
                                        soundFont + "' '" + mid + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            SF_INFO info{};
            SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << wav;
            // Samples of the channels are interleaved, so the buffer needs frames times channels,
            // while sf_readf_float takes its count in frames.
            std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
            sf_readf_float(file, samples.data(), info.frames);
            sf_close(file);
            const double seconds = static_cast<double>(info.frames) / info.samplerate;
            double energy = 0;
            for (float sample : samples) energy += static_cast<double>(sample) * sample;
            // The lower bound of 1 avoids dividing by zero on an empty render, which then gives 0
            // and fails as silent.
            const double rms = std::sqrt(energy / std::max<size_t>(1, samples.size()));
            // Eight beats at 127 beats a minute, the fastest tempo the composer accepts, last
            // about 3.8 seconds, so a render under two seconds was cut short.
            EXPECT_GE(seconds, 2.0) << what;
            EXPECT_GT(rms, 0.001) << what << " is silent";  // -60 dBFS; a silent render is 0
        }
    }
    fs::remove_all(dir);
#endif
}

}  // namespace
}  // namespace tovi::kit
