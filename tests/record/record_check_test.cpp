/*
 * Checks which song records are accepted before use. Each test starts from a record that passes
 * and changes it, so a refusal can be put down to that change. The check returns nothing for a
 * good record and otherwise a message, which the tests search for the name of the offending field.
 */
#include "record/record_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace tovi {
namespace {

USongData PlausibleRecord() {
    USongData record = MakeEmptySongRecord();
    record.tempo = 72;
    record.phraseCount = 10;
    // Fills every phrase slot, not just the ten counted ones, so a test can raise phraseCount to
    // 24 without preparing more phrases.
    for (int i = 0; i < kMaxPhraseCount; ++i) {
        record.phrases[i].firstMoraCount = 4;
        record.phrases[i].secondMoraCount = 3;
    }
    return record;
}

TEST(CheckSongRecord, AcceptsEveryValidPhraseCountAndTempoRange) {
    for (int count : {10, 12, 20, 24}) {
        // 1 and 127 are the ends of the positive range of a signed byte.
        for (int tempo : {1, 72, 127}) {
            USongData record = PlausibleRecord();
            record.phraseCount = static_cast<int8_t>(count);
            record.tempo = static_cast<int8_t>(tempo);
            EXPECT_EQ(CheckSongRecord(record), std::nullopt) << count << " phrases at " << tempo;
        }
    }
}

TEST(CheckSongRecord, RefusesWhatLaterStagesCannotUse) {
    struct Case {
        const char* name;
        std::function<void(USongData&)> spoil;
        const char* mentions;
    };
    // Messages number phrases from one: a bad phrases[9], the last of the ten counted, is reported
    // as "phrase 10".
    const Case cases[] = {
        {"zero tempo", [](USongData& r) { r.tempo = 0; }, "tempo"},
        {"negative tempo", [](USongData& r) { r.tempo = -128; }, "tempo"},
        {"no phrases", [](USongData& r) { r.phraseCount = 0; }, "phrase count"},
        {"eleven phrases", [](USongData& r) { r.phraseCount = 11; }, "phrase count"},
        {"more than the record holds", [](USongData& r) { r.phraseCount = 36; }, "phrase count"},
        {"negative count", [](USongData& r) { r.phraseCount = -24; }, "phrase count"},
        {"negative first mora count", [](USongData& r) { r.phrases[9].firstMoraCount = -1; },
         "phrase 10"},
        {"negative second mora count", [](USongData& r) { r.phrases[0].secondMoraCount = -3; },
         "phrase 1"},
        {"unterminated lyric",
         [](USongData& r) { std::memset(r.phrases[2].lyric, 'A', sizeof r.phrases[2].lyric); },
         "lyric of phrase 3"},
    };
    for (const Case& c : cases) {
        // A fresh record for each case keeps one case's damage out of the next.
        USongData record = PlausibleRecord();
        c.spoil(record);
        const auto error = CheckSongRecord(record);
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_NE(error->find(c.mentions), std::string::npos) << c.name << ": " << *error;
    }
}

TEST(CheckSongRecord, IgnoresPhrasesBeyondTheCount) {
    USongData record = PlausibleRecord();
    record.phraseCount = 10;
    // Index 10 is the first slot past a count of ten and index 23 lies far beyond it. The same
    // damage inside the count is refused in the test above.
    record.phrases[10].firstMoraCount = -1;
    std::memset(record.phrases[23].lyric, 'A', sizeof record.phrases[23].lyric);
    EXPECT_EQ(CheckSongRecord(record), std::nullopt);
}

}  // namespace
}  // namespace tovi
