/*
 * Checks the variable-length quantities used for MIDI delta times, in both directions, and the
 * byte streams they are read from and written to. A table of boundary values drives the round
 * trip, while malformed input must fail without touching the result. The stream tests cover
 * lengths that claim more than is there and views that end before their underlying block.
 */
#include "midi/var_len.h"

#include <gtest/gtest.h>

#include "tests/midi/midi_bytes.h"

namespace tovi {
namespace {

using test::B;
using test::Bytes;
using test::Hex;

// The value is 64 bits wide here, although ReadVarLen delivers 32.
struct VarLenCase {
    int64_t value;
    Bytes bytes;
};

// Every boundary where the quantity gains a byte, and the largest values.
const VarLenCase kCanonical[] = {
    {0, B({0x00})},
    {127, B({0x7F})},
    {128, B({0x81, 0x00})},
    {16383, B({0xFF, 0x7F})},
    {16384, B({0x81, 0x80, 0x00})},
    {(1 << 21) - 1, B({0xFF, 0xFF, 0x7F})},
    {1 << 21, B({0x81, 0x80, 0x80, 0x00})},
    {(1 << 28) - 1, B({0xFF, 0xFF, 0xFF, 0x7F})},
    {1 << 28, B({0x81, 0x80, 0x80, 0x80, 0x00})},
    {0x7FFFFFFF, B({0x87, 0xFF, 0xFF, 0xFF, 0x7F})},
};

// Each byte carries seven bits, highest group first, with the top bit set on all but the last: 128
// is 1 * 128 + 0, hence 81 00.
TEST(VarLen, WritesAndReadsEveryBoundary) {
    for (const auto& c : kCanonical) {
        BufferByteStream out;
        ASSERT_TRUE(WriteVarLen(out, c.value)) << c.value;
        EXPECT_EQ(Hex(out.Bytes()), Hex(c.bytes)) << c.value;

        MemoryByteStream in(c.bytes.data(), c.bytes.size());
        int32_t value = -1;
        ASSERT_TRUE(ReadVarLen(in, value)) << Hex(c.bytes);
        EXPECT_EQ(value, c.value);
        // The reader must stop right after the last byte of the quantity, since event data follows
        // it in a track.
        EXPECT_EQ(in.Tell(), static_cast<int64_t>(c.bytes.size()));
    }
}

TEST(VarLen, NegativeValueFailsWithoutWriting) {
    BufferByteStream out;
    EXPECT_FALSE(WriteVarLen(out, -1));
    EXPECT_TRUE(out.Bytes().empty());
}

TEST(VarLen, RejectsBadQuantities) {
    // In the fourth case the first four bytes give 8 * 2^21 = 2^24. Seven more bits would make it
    // 2^31, one past the largest int32_t.
    const Bytes bad[] = {
        B({}),                                          // nothing there
        B({0x81}),                                      // cut off
        B({0xFF, 0xFF, 0xFF}),                          // cut off after three bytes
        B({0x88, 0x80, 0x80, 0x80, 0x00}),              // bit 24 set before the fifth byte
        B({0x81, 0x80, 0x80, 0x80, 0x80, 0x00}),        // fifth byte continues
        B({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),  // endless padding
    };
    for (const Bytes& bytes : bad) {
        MemoryByteStream in(bytes.data(), bytes.size());
        // An arbitrary starting value shows that a failed read leaves the caller's variable
        // unchanged.
        int32_t value = 12345;
        EXPECT_FALSE(ReadVarLen(in, value)) << Hex(bytes);
        EXPECT_EQ(value, 12345) << Hex(bytes);
        EXPECT_FALSE(in.Problem().empty()) << Hex(bytes);
    }
}

TEST(ByteStream, ReadExactGrowsOnlyWithTheBytesThatArrive) {
    // A length a file merely claims must not become an allocation.
    const Bytes three = B({1, 2, 3});
    MemoryByteStream in(three.data(), three.size());
    std::vector<uint8_t> out;
    EXPECT_FALSE(in.ReadExact(out, 0x7FFFFFFF));
    // The call fails, but the bytes that did arrive stay in the vector.
    EXPECT_EQ(out, three);
    EXPECT_LT(out.capacity(), size_t{1} << 20);
    EXPECT_TRUE(in.IsEof());
}

TEST(ByteStream, MemoryStreamNeverReadsPastItsBlock) {
    const Bytes block = B({0xAA, 0xBB, 0xCC, 0xDD});
    // A view of the first two bytes only.
    MemoryByteStream in(block.data(), 2);
    uint8_t buffer[4] = {0, 0, 0, 0};
    EXPECT_EQ(in.Read(buffer, 4), 2u);
    // The block holds 0xCC at this index, so a zero proves the copy stopped at the end of the
    // view.
    EXPECT_EQ(buffer[2], 0);
    EXPECT_TRUE(in.IsEof());
    // Position 3 lies beyond the two-byte view and is refused, while going back to 0 clears the
    // end-of-file state.
    EXPECT_FALSE(in.Seek(3));
    EXPECT_TRUE(in.Seek(0));
    EXPECT_FALSE(in.IsEof());
    // The memory stream is read-only: a write stores nothing and sets the error state.
    EXPECT_EQ(in.Write(buffer, 1), 0u);
    EXPECT_TRUE(in.HasError());
}

}  // namespace
}  // namespace tovi
