/*
 * Checks a 16-bit XOR scrambling of byte buffers and files. Because XOR undoes itself, the tests
 * use ScrambleBytes to prepare input and the unscrambling and loading functions to get it back.
 * Buffers come back through an out pointer and go to FreeScrambledData, except that empty input
 * leaves the pointer as it was. Keys are either the process-wide one or passed explicitly.
 */
#include "foundation/scramble.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "foundation/result.h"

namespace tovi {
namespace {

TEST(Scramble, RoundTripsEveryShortLength) {
    // Starts at zero and covers both even and odd lengths, so the empty case and the lone last
    // byte are both reached.
    for (size_t length = 0; length <= 9; ++length) {
        std::vector<uint8_t> plain(length);
        for (size_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(i * 37 + 1);
        std::vector<uint8_t> scrambled(length);
        ScrambleBytes(plain.data(), length, scrambled.data(), GetScrambleKey());
        // A marker address that is only compared and not dereferenced. The size starts at 99 so
        // that a zero written for empty input can be told from no write.
        uint8_t* back = reinterpret_cast<uint8_t*>(0x1);  // must stay untouched for length 0
        size_t backSize = 99;
        ASSERT_EQ(UnscrambleData(scrambled.data(), length, &back, &backSize), kResultOk);
        EXPECT_EQ(backSize, length);
        if (length == 0) {
            EXPECT_EQ(back, reinterpret_cast<uint8_t*>(0x1));
            // Nothing was allocated for empty input, so the marker must not reach the free call
            // below.
            continue;
        }
        EXPECT_EQ(std::vector<uint8_t>(back, back + backSize), plain) << "length " << length;
        FreeScrambledData(back);
    }
}

TEST(Scramble, MatchesTheWordByWordDefinitionAtEveryLength) {
    // Word i is XORed with the key as a little-endian 16-bit value; an odd
    // last byte with the key's low byte.
    for (uint16_t key : {uint16_t{0x5A3C}, uint16_t{0x0001}, uint16_t{0xFF00}}) {
        // Running to 33 passes 8, 16 and 32 with the lengths on either side, where code that works
        // in wider blocks would change from blocks to leftovers.
        for (size_t length = 0; length <= 33; ++length) {
            std::vector<uint8_t> plain(length), expected(length), out(length);
            for (size_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(i * 91 + 7);
            for (size_t i = 0; i + 1 < length; i += 2) {
                // For key 0x5A3C the first bytes 0x07 and 0x62 form 0x6207; XOR gives 0x383B,
                // stored as 0x3B then 0x38.
                const uint16_t word = static_cast<uint16_t>(plain[i] | plain[i + 1] << 8) ^ key;
                expected[i] = static_cast<uint8_t>(word & 0xFF);
                expected[i + 1] = static_cast<uint8_t>(word >> 8);
            }
            if (length % 2)
                expected[length - 1] = plain[length - 1] ^ static_cast<uint8_t>(key & 0xFF);
            ScrambleBytes(plain.data(), length, out.data(), key);
            EXPECT_EQ(out, expected) << "key " << key << ", length " << length;
            // This overwrites the plain bytes, so it has to come after the expected values and the
            // separate-buffer result are done with them.
            ScrambleBytes(plain.data(), length, plain.data(), key);  // in place
            EXPECT_EQ(plain, expected) << "in place, length " << length;
        }
    }
}

TEST(Scramble, OddLastByteUsesLowKeyByteOnly) {
    // XOR with zero yields the key itself, so the output shows directly which key byte meets which
    // position: low, high, low.
    const uint8_t plain[3] = {0x00, 0x00, 0x00};
    uint8_t out[3];
    ScrambleBytes(plain, 3, out, 0x5A3C);
    EXPECT_EQ(out[0], 0x3C);
    EXPECT_EQ(out[1], 0x5A);
    EXPECT_EQ(out[2], 0x3C);
}

TEST(Scramble, LoadsAFileAsItsPlainBytes) {
    // The process id in the name keeps test runs going on at the same time from overwriting each
    // other's file.
    const std::string path = std::filesystem::temp_directory_path() /
                             ("tovi-scramble-test-" + std::to_string(getpid()) + ".bin");
    struct Case {
        std::vector<uint8_t> plain;
    };
    // Empty, a single byte and nine bytes: the last two are odd, so a file load also goes through
    // the last-byte rule.
    const Case cases[] = {{{}}, {{0x4D}}, {{0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x01}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> scrambled(c.plain.size());
        ScrambleBytes(c.plain.data(), c.plain.size(), scrambled.data(), GetScrambleKey());
        // The unnamed stream closes at the end of the statement, so the bytes are in the file
        // before it is loaded. Opening it also truncates what the previous case wrote.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(scrambled.data()),
                   static_cast<std::streamsize>(scrambled.size()));
        uint8_t* data = reinterpret_cast<uint8_t*>(0x1);  // an empty file leaves it untouched
        size_t size = 99;
        ASSERT_EQ(LoadScrambledFile(path, &data, &size), kResultOk);
        ASSERT_EQ(size, c.plain.size());
        if (size == 0) {
            EXPECT_EQ(data, reinterpret_cast<uint8_t*>(0x1));
            continue;
        }
        EXPECT_EQ(std::vector<uint8_t>(data, data + size), c.plain);
        FreeScrambledData(data);
    }
    std::remove(path.c_str());
}

TEST(Scramble, AnExplicitKeyReadsAFileWithoutTheProcessKey) {
    // Another installation's key: the default key stays in force and the
    // settings are never read, yet the file reads back as it was written.
    const std::string path = std::filesystem::temp_directory_path() /
                             ("tovi-scramble-key-test-" + std::to_string(getpid()) + ".bin");
    const uint16_t otherKey = 0x1234;
    // If the two keys were equal, the last load in this test would return the plain bytes and
    // prove nothing.
    ASSERT_NE(otherKey, GetScrambleKey());
    const std::vector<uint8_t> plain = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x01};
    std::vector<uint8_t> scrambled(plain.size());
    ScrambleBytes(plain.data(), plain.size(), scrambled.data(), otherKey);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(scrambled.data()),
               static_cast<std::streamsize>(scrambled.size()));

    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(LoadScrambledFile(path, otherKey, &data, &size), kResultOk);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), plain);
    FreeScrambledData(data);
    // The same explicit key is tried on the in-memory path, which must agree with the file path.
    ASSERT_EQ(UnscrambleData(scrambled.data(), scrambled.size(), otherKey, &data, &size),
              kResultOk);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), plain);
    FreeScrambledData(data);

    // Loading with the wrong key still reports success, because the bytes are simply XORed; a
    // caller has to recognise wrong content by itself.
    ASSERT_EQ(LoadScrambledFile(path, &data, &size), kResultOk);
    EXPECT_NE(std::vector<uint8_t>(data, data + size), plain) << "the process key is another";
    FreeScrambledData(data);
    EXPECT_EQ(GetScrambleKey(), kDefaultScrambleKey) << "nothing set the process key";
    std::remove(path.c_str());
}

TEST(Scramble, MissingFileIsOpenFailure) {
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(LoadScrambledFile("/nonexistent/dir/file.mi_", &data, &size), kResultOpenFailed);
    // A failed open leaves the caller's pointer null, so there is nothing to free.
    EXPECT_EQ(data, nullptr);
}

}  // namespace
}  // namespace tovi
