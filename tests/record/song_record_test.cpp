/*
 * Pins down the raw byte form of a song record: text fields end at a zero byte or at the field's
 * width, and numbers sit at fixed little-endian offsets.
 */
#include "record/song_record.h"

#include <gtest/gtest.h>

namespace tovi {
namespace {

TEST(SongRecordText, StopsAtTheTerminatorOrTheFieldEnd) {
    USongData record = MakeEmptySongRecord();
    EXPECT_EQ(FieldText(record.title), "");
    SetFieldText(record.title, "\x89\x89\x89\xcc");  // two Shift-JIS characters
    EXPECT_EQ(FieldText(record.title), "\x89\x89\x89\xcc");
    // An unterminated field reads as its full width and no further.
    std::memset(record.title, 'x', sizeof record.title);
    // A different letter in another field would show up if the read ran on past title.
    record.lyricist[0] = 'y';
    EXPECT_EQ(FieldText(record.title), std::string(36, 'x'));
}

TEST(SongRecordText, SetKeepsRoomForTheTerminatorAndClearsTheRest) {
    USongData record = MakeEmptySongRecord();
    SetFieldText(record.singer, std::string(50, 's'));
    EXPECT_EQ(FieldText(record.singer), std::string(35, 's'));
    // Written over 35 letters, so the stale ones must be zeroed.
    SetFieldText(record.singer, "ab");
    for (size_t i = 2; i < sizeof record.singer; ++i) EXPECT_EQ(record.singer[i], 0) << i;
}

TEST(SongRecordLayout, NumbersAreLittleEndianAtTheirFileOffsets) {
    USongData record = MakeEmptySongRecord();
    record.templateIndex = 0x0102;
    record.phraseVocalIndex[23] = -2;
    const uint8_t* bytes = RecordBytes(record);
    EXPECT_EQ(bytes[172], 0x02);
    EXPECT_EQ(bytes[173], 0x01);
    // Two bytes per entry put index 23 at 176 + 46; -2 is 0xFFFE, low byte first.
    EXPECT_EQ(bytes[176 + 46], 0xFE);
    EXPECT_EQ(bytes[176 + 47], 0xFF);
}

}  // namespace
}  // namespace tovi
