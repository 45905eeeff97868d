// `tovilane compose`: the record it writes, its choice of melodies, and
// one clear error, naming the phrase or line, for each kind of bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "compose/song_compose.h"
#include "platform/settings/tovi_env.h"
#include "record/record_check.h"
#include "record/sjis.h"
#include "record/song_file.h"
#include "tests/kit/scratch_dir.h"

namespace tovi::kit {
namespace {

using ::testing::HasSubstr;

// The tests in this file only read from this folder; the files they write go to scratch
// directories.
const std::string kBuiltMusic = std::string(TOVI_DATA_DIR) + "/music";

// The tests depend on the exact layout of this text. Its twelve lines put tempo third, template
// seventh and the first phrase thirteenth, as the expected errors say, and the bad-input rows
// search it for literal pieces such as 'tempo: 80'. Moving or rewording a field means updating
// those rows.
const char* const kHeader =
    "title: テスト\nlyricist: 作者\ntempo: 80\nkey: -2\ndrum-set: 2\nchord-set: 1\n"
    "template: m_ten1\nintro: m_kaze\noutro: m_yuki\nchord-style: amamamam\nbackground: 5\n"
    "instruments: 01_acg 09_dr_b acg\n";

// Ten lines cycling the four shapes.
std::string Verse() {
    // Sung kana are counted in morae, not characters. キシャガデテユク has eight characters but seven
    // morae, since キシャ is two, and so fits 3/4. The small ッ in カゼニノッテイル counts as one, giving the
    // eight that 4/4 needs.
    static const char* const kLines[] = {"4/3 | 一 | ヨルノミナトニ", "3/4 | 二 | キシャガデテユク",
                                         "5 | 三 | ナミダアメ", "4/4 | 四 | カゼニノッテイル"};
    std::string text;
    // Ten is not a multiple of four, so the ninth and tenth phrases are 4/3 and 3/4 again, and a
    // second verse restarts at 4/3. That is why the shape check below uses (p % 10) % 4.
    for (int i = 0; i < 10; ++i) text += std::string("phrase: ") + kLines[i % 4] + "\n";
    return text;
}

class ComposeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion here ends SetUp, and googletest then skips the test body, so no test
        // runs on an empty index.
        auto index = IndexMusicFolder(kBuiltMusic);
        ASSERT_TRUE(index) << index.error().message;
        music_ = *index;
    }
    // A name that is not in the list gives names.size(), one past the last valid index, so the
    // comparison fails instead of matching another entry.
    int Position(const std::vector<std::string>& names, const std::string& name) {
        return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
    }
    MusicIndex music_;
};

TEST_F(ComposeTest, TheRecordCarriesTheChoicesAndMelodiesFitPartAndShape) {
    // The UTF-8 byte order mark in front must leave no trace: the same text composed without it
    // further down has to give the same bytes.
    auto record =
        ComposeSong("\xEF\xBB\xBF" + std::string(kHeader) + Verse() + Verse(), music_, false);
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(CheckSongRecord(*record), std::nullopt);
    EXPECT_EQ(record->phraseCount, 20);
    EXPECT_EQ(record->tempo, 80);
    EXPECT_EQ(record->key, -2);
    EXPECT_EQ(record->drumSet, 2);
    EXPECT_EQ(record->chordStyle, 1);
    // The song text counts backgrounds from 1 and the record from 0, so 5 is stored as 4.
    EXPECT_EQ(record->backgroundIndex, 4);
    EXPECT_EQ(record->templateIndex, Position(music_.templates, "m_ten1"));
    EXPECT_EQ(record->introIndex, Position(music_.intros, "m_kaze"));
    EXPECT_EQ(record->outroIndex, Position(music_.outros, "m_yuki"));
    // The slots follow the order in which the text names the collections, and 255 fills the slot
    // after the last one.
    EXPECT_EQ(record->instrumentSet[0], 0);
    EXPECT_EQ(record->instrumentSet[1], 26);
    EXPECT_EQ(record->instrumentSet[2], 29);
    EXPECT_EQ(record->instrumentSet[3], 255);
    // Text fields hold Shift-JIS, so the UTF-8 literal is converted before comparing.
    EXPECT_EQ(FieldText(record->title), *Utf8ToSjis("テスト"));
    EXPECT_EQ(FieldText(record->phrases[1].lyric), *Utf8ToSjis("キシャガデテユク"));
    // Shape 5 is a single group: the first count takes all five morae and the second stays 0.
    EXPECT_EQ(record->phrases[2].firstMoraCount, 5);
    EXPECT_EQ(record->phrases[2].secondMoraCount, 0);
    EXPECT_EQ(record->phrases[1].firstMoraCount, 3);
    EXPECT_EQ(record->phrases[1].secondMoraCount, 4);
    EXPECT_TRUE(IsPersonalDataBlank(*record));
    static const char* const kShapes[] = {"4/3", "3/4", "5", "4/4"};
    for (int p = 0; p < 20; ++p) {
        // A negative index would become a huge size_t here, so the single upper-bound assertion
        // catches it too before the vectors are read.
        const auto vocal = static_cast<size_t>(record->phraseVocalIndex[p]);
        ASSERT_LT(vocal, music_.vocals.size());
        EXPECT_EQ(music_.vocalParts[vocal], p % 10) << p;
        EXPECT_EQ(music_.vocalShapes[vocal], kShapes[(p % 10) % 4]) << p;
    }
    // The second verse takes the part's other melody.
    EXPECT_NE(record->phraseVocalIndex[0], record->phraseVocalIndex[10]);
    // The same text gives the same record.
    auto again = ComposeSong(std::string(kHeader) + Verse() + Verse(), music_, false);
    // memcmp covers the whole struct, including the unused tails of text fields and any padding,
    // so leftover bytes would show up as a difference.
    EXPECT_EQ(0, std::memcmp(&*record, &*again, sizeof(USongData)));
}

TEST_F(ComposeTest, PersonalFillsTheFieldsAndTheFileCarriesItsDigest) {
    namespace fs = std::filesystem;
    const fs::path dir = ScratchDir("compose_file");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // composer opens it.
    std::ofstream(dir / "song.txt") << kHeader << Verse();
    ASSERT_TRUE(ComposeSongFile((dir / "song.txt").string(), kBuiltMusic,
                                (dir / "song.enka").string(), tovi::kDefaultDigestSalt, true));
    auto contents = LoadSongFile((dir / "song.enka").string(), tovi::kDefaultDigestSalt);
    ASSERT_TRUE(contents) << contents.error().message;
    EXPECT_TRUE(contents->digestValid);
    EXPECT_FALSE(IsPersonalDataBlank(contents->record));
    fs::remove_all(dir);
}

TEST_F(ComposeTest, BadInputGivesOneErrorNamingThePhraseAndWritesNothing) {
    const std::string good = std::string(kHeader) + Verse();
    // Swaps the first occurrence of a piece of the good text, working on a copy so that each row
    // holds one change. A piece that is not there makes std::string::replace throw, so a stale row
    // cannot pass unnoticed.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // An empty error marks a row that must be accepted. The numbers sit on the limits: ヨルノミナト has
    // 6 morae against 4 + 3 = 7, and the long title has 18 two-byte characters, 36 bytes where 35
    // fit.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {replace("ヨルノミナトニ", "ヨルノミナト"),
         "line 13: phrase 1 (一): 'ヨルノミナト' sings 6 morae, shape 4/3 needs 7"},
        {replace("ナミダアメ", "なみだあめ"),
         "phrase 3 (三): the sung text 'なみだあめ' holds a character that is not katakana"},
        {replace("ナミダアメ", "ナミダア | ext=-1"), ""},  // the extension fills the fifth mora
        {replace("ナミダアメ", "ナミダアメ | vocal=m_A1_5a"),
         "phrase 3 (三): m_A1_5a does not sing part A3"},
        {replace("ナミダアメ", "ナミダアメ | vocal=m_A3_43a"), "m_A3_43a sings shape 4/3, not 5"},
        {replace("ナミダアメ", "ナミダアメ | tempo=3"), "unknown phrase option 'tempo=3'"},
        {replace("5 | 三", "6 | 三"), "phrase 3 (三): shape '6' is none of 4/3, 3/4, 4/4, 5"},
        {replace("m_ten1", "m_ten9"), "line 7: no template named 'm_ten9'"},
        {replace("tempo: 80", "tempo: 200"), "line 3: 'tempo' must be a number from 40 to 127"},
        {replace("drum-set: 2", "drum-set: 7"), "the kit has no drum set 7"},
        {replace("amamamam", "waltz"), "chord-style is cccc, amamamam or m_amamamam"},
        {replace("テスト", "とても長い題名の歌はここまで入らない"),
         "the title is 36 bytes in Shift-JIS; at most 35 fit"},
        {replace("acg\n", "acg harp\n"), "no instrument collection named 'harp.dl_'"},
        {replace("key: -2", "mood: -2"), "line 4: unknown field 'mood'"},
        {std::string(kHeader) + Verse().substr(Verse().find('\n') + 1),
         "a song has 10, 12, 20 or 24 phrases, not 9"},
    };
    namespace fs = std::filesystem;
    const fs::path dir = ScratchDir("compose_errors");
    for (const auto& c : cases) {
        std::ofstream(dir / "song.txt", std::ios::trunc) << c.text;
        const auto status =
            ComposeSongFile((dir / "song.txt").string(), kBuiltMusic, (dir / "out.enka").string(),
                            tovi::kDefaultDigestSalt, false);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(status) << status.error().message;
            // The accepted row does write a song. Unless it is removed, the next row's check that
            // no output exists would fail.
            fs::remove(dir / "out.enka");
            continue;
        }
        ASSERT_FALSE(status) << c.error;
        EXPECT_THAT(status.error().message, HasSubstr(c.error));
        EXPECT_FALSE(fs::exists(dir / "out.enka")) << c.error;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tovi::kit
