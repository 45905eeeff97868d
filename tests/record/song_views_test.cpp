/*
 * Checks the values derived from a raw song record: verse layout, mora shapes, lyric codes, times,
 * instrument paths and the widened parameters. Each test takes its record from RecordWith and then
 * overrides the fields it is about. The views read the record alone, so no song files are needed.
 */
#include "record/song_views.h"

#include <gtest/gtest.h>

#include "record/enka_param.h"

namespace tovi {
namespace {

// Katakana カ (0x83 0x4A), サ (0x83 0x54), ン (0x83 0x93) in Shift-JIS.
constexpr const char* kKa = "\x83\x4A";
constexpr const char* kSa = "\x83\x54";

// Fills all kMaxPhraseCount slots, not just the used ones, so a view that reads past phraseCount
// produces extra tokens a test can see.
USongData RecordWith(int phraseCount) {
    USongData record = MakeEmptySongRecord();
    record.phraseCount = static_cast<int8_t>(phraseCount);
    record.tempo = 100;
    for (int i = 0; i < kMaxPhraseCount; ++i) {
        record.phrases[i].firstMoraCount = 4;
        record.phrases[i].secondMoraCount = 3;
    }
    return record;
}

TEST(SongViews, VerseLayoutAndShapeTextsFollowThePhraseCount) {
    struct Case {
        int phraseCount;
        std::optional<int> perVerse;
        int verses;
        std::vector<size_t> tokensPerText;
    };
    // 24 and 20 split into two equal verses, 12 and 10 form one. A count without a layout still
    // gets its shapes as one unsplit text, cut at 24 tokens for 36; zero and negative counts give
    // no text at all.
    const Case cases[] = {
        {24, 12, 2, {12, 12}},    {20, 10, 2, {10, 10}},       {12, 12, 1, {12}},
        {10, 10, 1, {10}},        {11, std::nullopt, 0, {11}}, {36, std::nullopt, 0, {24}},
        {0, std::nullopt, 0, {}}, {-10, std::nullopt, 0, {}},
    };
    for (const Case& c : cases) {
        const USongData record = RecordWith(c.phraseCount);
        const auto layout = GetVerseLayout(record);
        ASSERT_EQ(layout.has_value(), c.perVerse.has_value()) << c.phraseCount;
        if (layout) {
            EXPECT_EQ(layout->phrasesPerVerse, *c.perVerse);
            EXPECT_EQ(layout->verseCount, c.verses);
        }
        const auto texts = GetPhraseShapes(record);
        ASSERT_EQ(texts.size(), c.tokensPerText.size()) << c.phraseCount;
        // Each token ends in a space, the last one too, so counting spaces counts tokens.
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(static_cast<size_t>(std::count(texts[i].begin(), texts[i].end(), ' ')),
                      c.tokensPerText[i]);
    }
}

TEST(SongViews, ShapeTokens) {
    USongData record = RecordWith(10);
    // A second count of 0 or 7 is left out, so {5, 0} and {5, 7} both print as "5". Phrases 6 to 9
    // keep the 4/3 of RecordWith.
    const int8_t counts[][2] = {{4, 3}, {3, 4}, {5, 0}, {4, 4}, {3, 3}, {5, 7}};
    for (int i = 0; i < 6; ++i) {
        record.phrases[i].firstMoraCount = counts[i][0];
        record.phrases[i].secondMoraCount = counts[i][1];
    }
    const auto texts = GetPhraseShapes(record);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "4/3 3/4 5 4/4 3/3 5 4/3 4/3 4/3 4/3 ");
    EXPECT_EQ(GetPhraseShapes(record, 2), (std::vector<std::string>{"4/3 3/4 "}));
}

TEST(SongViews, LyricCodesPadAndCutEachPhraseToItsMoraCount) {
    USongData record = RecordWith(10);
    for (int i = 0; i < kMaxPhraseCount; ++i)
        record.phrases[i].firstMoraCount = record.phrases[i].secondMoraCount = 0;
    SetFieldText(record.phrases[0].lyric, std::string(kKa) + kSa);
    record.phrases[0].firstMoraCount = 2;
    record.phrases[0].secondMoraCount = 2;
    SetFieldText(record.phrases[1].lyric, std::string(kKa) + kSa + kKa);
    record.phrases[1].firstMoraCount = 2;
    SetFieldText(record.phrases[2].lyric, kKa);  // no mora count: adds nothing
    // Phrase 10 is beyond the used ones and must not appear.
    SetFieldText(record.phrases[10].lyric, kSa);
    record.phrases[10].firstMoraCount = 1;
    std::string codes = "x";
    // Appends to the string, so the "x" stays. A mora takes three characters: phrase 0 gives "k A"
    // and "s A", then two "A  " fillers to reach 2 + 2 moras; phrase 1 loses its third mora
    // because its counts add up to 2.
    GetLyricCodes(record, codes);
    EXPECT_EQ(codes, "xk As AA  A  k As A");
}

TEST(SongViews, TimingDividesByTempoOnlyWhenItIsPositive) {
    USongData record = RecordWith(10);
    record.tempo = 120;
    EXPECT_EQ(GetLeadInTime(record), 480);
    EXPECT_EQ(GetEndingTime(record), 600);
    // The flag counts as set at 7, not just at 1, and shortens the ending from 600 to 120.
    record.guitarOnly = 7;
    EXPECT_EQ(GetEndingTime(record), 120);
    for (int tempo : {0, -5}) {
        record.tempo = static_cast<int8_t>(tempo);
        EXPECT_EQ(GetLeadInTime(record), 0);
        EXPECT_EQ(GetEndingTime(record), 0);
    }
}

TEST(SongViews, InstrumentFilesSkipNumbersThatNameNone) {
    USongData record = RecordWith(10);
    // 0, 25 and 29 name files; 255, 200 and 30 do not and are dropped without leaving a gap in the
    // list.
    const uint8_t set[16] = {0,   25,  255, 29,  200, 200, 200, 200,
                             200, 200, 200, 200, 200, 200, 200, 30};
    std::copy(std::begin(set), std::end(set), record.instrumentSet);
    const std::vector<std::string> expected = {"/x/dls/01_acg.dl_", "/x/dls/09_dr_a.dl_",
                                               "/x/dls/acg.dl_"};
    EXPECT_EQ(GetInstrumentFiles(record, "/x/dls"), expected);
    EXPECT_EQ(GetInstrumentFiles(record, "/x/dls/"), expected);
    std::fill(std::begin(record.instrumentSet), std::end(record.instrumentSet), 30);
    EXPECT_TRUE(GetInstrumentFiles(record, "/x").empty());
}

TEST(CEnkaParam, SignExtendsTheSixValues) {
    USongData record = RecordWith(10);
    record.chordStyle = 2;
    record.tempo = 90;
    // Read as an unsigned byte, -3 would come out as 253.
    record.key = -3;
    record.drumSet = 1;
    record.chordSet = -1;
    record.byte171 = -128;
    const CEnkaParam param(record);
    EXPECT_EQ(param.chordStyle, 2);
    EXPECT_EQ(param.tempo, 90);
    EXPECT_EQ(param.key, -3);
    EXPECT_EQ(param.drumSet, 1);
    EXPECT_EQ(param.chordSet, -1);
    EXPECT_EQ(param.byte171, -128);
}

}  // namespace
}  // namespace tovi
