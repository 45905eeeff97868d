#include "lyrics/phoneme_info.h"

#include <gtest/gtest.h>

namespace tovi {
namespace {

struct Expected {
    const char* name;
    int startFrame, endFrame;
};

void ExpectPhonemes(const CPhonemeInfo& info, std::vector<Expected> expected, const char* code) {
    ASSERT_EQ(info.phonemes.size(), expected.size()) << code;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(info.phonemes[i].name, expected[i].name) << code << " #" << i;
        EXPECT_EQ(info.phonemes[i].startFrame, expected[i].startFrame) << code << " #" << i;
        EXPECT_EQ(info.phonemes[i].endFrame, expected[i].endFrame) << code << " #" << i;
    }
}

TEST(CPhonemeInfo, SplitsTheCodeIntoConsonantAndVowel) {
    struct Case {
        const char* code;
        int startFrame, endFrame;
        std::vector<Expected> phonemes;
    };
    const std::vector<Case> cases = {
        // 10 x 0.553 x 8 = 44 ms, below the minimum of 74: 9 frames.
        {"s A", 100, 110, {{"s", 100, 109}, {"A", 109, 110}}},
        // 40 x 0.553 x 8 = 176 ms, above the maximum of 106: 13 frames.
        {"s A", 0, 40, {{"s", 0, 13}, {"A", 13, 40}}},
        // Longer than the note: the vowel's length goes negative.
        {"s A", 0, 5, {{"s", 0, 9}, {"A", 9, 5}}},
        // Between the limits: 50 x 0.51 x 8 = 204 > 38 -> 38 / 8 = 4; 30 x 0.206 x 8 = 49 > 22
        // -> 2.
        {"kYA", 0, 50, {{"kY", 0, 4}, {"A", 4, 50}}},
        {"r A", 0, 30, {{"r", 0, 2}, {"A", 2, 30}}},
        // 10 x 0.557 x 8 = 44 < 58 -> 7; 50 x 0.557 x 8 = 222 -> 160 / 8 = 20; 30 -> 133 / 8 = 16.
        {"cHI", 0, 30, {{"cH", 0, 16}, {"I", 16, 30}}},
        {"A  ", 3, 20, {{"A", 3, 20}}},
        {"N  ", 3, 20, {{"N", 3, 20}}},
        {"Q", 3, 20, {{"Q", 3, 20}}},
        // Unknown consonant: no length, the vowel fills the note.
        {"v A", 0, 20, {{"v", 0, 0}, {"A", 0, 20}}},
        {"", 0, 20, {}},
        {"   ", 0, 20, {}},
    };
    for (const Case& c : cases)
        ExpectPhonemes(CPhonemeInfo(c.code, c.startFrame, c.endFrame), c.phonemes, c.code);
}

TEST(ConsonantLengthTable, EveryRowIsFoundByItsNameAndKeepsItsLimits) {
    for (const ConsonantLength& row : ConsonantLengthTable) {
        EXPECT_EQ(FindConsonantLength(row.name), &row);
        EXPECT_LT(row.minMs, row.maxMs) << row.name;
        EXPECT_EQ(ConsonantFrames(row.name, 0), row.minMs / kMsPerFrame) << row.name;
        EXPECT_EQ(ConsonantFrames(row.name, 100000), row.maxMs / kMsPerFrame) << row.name;
    }
    EXPECT_EQ(FindConsonantLength("K"), nullptr);
}

}  // namespace
}  // namespace tovi
