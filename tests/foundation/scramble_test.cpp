#include "foundation/scramble.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "foundation/result_codes.h"

namespace tovi {
namespace {

TEST(Scramble, RoundTripsEveryShortLength) {
    for (size_t length = 0; length <= 9; ++length) {
        std::vector<uint8_t> plain(length);
        for (size_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(i * 37 + 1);
        std::vector<uint8_t> scrambled(length);
        ScrambleBytes(plain.data(), length, scrambled.data(), GetScrambleKey());
        uint8_t* back = reinterpret_cast<uint8_t*>(0x1);  // must stay untouched for length 0
        size_t backSize = 99;
        ASSERT_EQ(UnscrambleData(scrambled.data(), length, &back, &backSize), kResultOk);
        EXPECT_EQ(backSize, length);
        if (length == 0) {
            EXPECT_EQ(back, reinterpret_cast<uint8_t*>(0x1));
            continue;
        }
        EXPECT_EQ(std::vector<uint8_t>(back, back + backSize), plain) << "length " << length;
        FreeScrambledData(back);
    }
}

TEST(Scramble, OddLastByteUsesLowKeyByteOnly) {
    const uint8_t plain[3] = {0x00, 0x00, 0x00};
    uint8_t out[3];
    ScrambleBytes(plain, 3, out, 0x5A3C);
    EXPECT_EQ(out[0], 0x3C);
    EXPECT_EQ(out[1], 0x5A);
    EXPECT_EQ(out[2], 0x3C);
}

TEST(Scramble, MissingFileIsOpenFailure) {
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(LoadScrambledFile("/nonexistent/dir/file.mi_", &data, &size), kResultOpenFailed);
    EXPECT_EQ(data, nullptr);
}

}  // namespace
}  // namespace tovi
