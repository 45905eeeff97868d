/*
 * Checks conversion between Shift-JIS and UTF-8 in both directions, with a strict form that fails
 * on bad input and a lossy form that puts a replacement character in its place.
 */
#include "record/sjis.h"

#include <gtest/gtest.h>

namespace tovi {
namespace {

TEST(Sjis, ConvertsBothWaysIncludingCodePage932Characters) {
    struct Case {
        const char* sjis;
        const char* utf8;
    };
    const Case cases[] = {
        {"", ""},
        {"abc 123", "abc 123"},
        {"\x83\x4a\x83\x89\x83\x58", "カラス"},
        {"\x89\x89\x89\xcc", "演歌"},
        {"\x81\x96\x81\x40", "＊　"},  // the blank pattern's asterisk and ideographic space
        {"\x87\x40", "①"},             // a code page 932 extension
        {"\x81\x5b", "ー"},
        {"\xb1", "ｱ"},  // half-width katakana
    };
    // Each pair must survive both directions, so no character may come back as a different byte
    // sequence.
    for (const Case& c : cases) {
        const auto utf8 = SjisToUtf8(c.sjis);
        ASSERT_TRUE(utf8.ok()) << c.utf8 << ": " << utf8.error().message;
        EXPECT_EQ(*utf8, c.utf8);
        const auto back = Utf8ToSjis(c.utf8);
        ASSERT_TRUE(back.ok()) << c.utf8 << ": " << back.error().message;
        EXPECT_EQ(*back, c.sjis);
    }
}

TEST(Sjis, RefusesWhatItCannotConvert) {
    EXPECT_FALSE(SjisToUtf8("ok\x83").ok()) << "a lead byte without its trail byte";
    EXPECT_FALSE(SjisToUtf8("\xa0\x81\x7f").ok());
    EXPECT_FALSE(Utf8ToSjis("\xff\xfe").ok()) << "not UTF-8";
    EXPECT_FALSE(Utf8ToSjis("😀").ok()) << "no Shift-JIS form";
}

TEST(Sjis, LossyConversionReplacesOnlyTheBadBytes) {
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xa0 escape. The bad byte becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(SjisToUtf8Lossy("a\xa0"
                              "b\x83\x4a"),
              "a\xEF\xBF\xBD"
              "bカ");
    // A lead byte cut off at the end becomes one replacement character, and the character before
    // it is kept.
    EXPECT_EQ(SjisToUtf8Lossy("\x83\x4a\x83"), "カ\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tovi
