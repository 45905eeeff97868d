/*
 * Checks the theme table in two forms: the byte blob, read at fixed offsets, and the lookups that
 * turn theme numbers, flags and a background number into names. Two helpers decode integers and
 * padded names for the layout test. The last test joins both sides: it parses the built blob,
 * compares lookups through it with those on the compiled table, and then feeds the parser damaged
 * blobs. Theme numbers start at 0, while the ids stored in the records start at 1.
 */
#include "theme/theme_table.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovi::themes {
namespace {

// Reads a little-endian integer. The top byte is widened first, because shifting it by 24 as an
// int could reach the sign bit. The caller must know that four bytes are there.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// A zero-padded name field: the text up to the first zero, and every byte
// after it zero.
std::string NameAt(const std::vector<uint8_t>& b, size_t at, size_t width) {
    // strnlen stops at the field's width, so a name that fills the field needs no terminator and
    // does not run into the next one.
    std::string text(reinterpret_cast<const char*>(&b[at]),
                     strnlen(reinterpret_cast<const char*>(&b[at]), width));
    for (size_t i = text.size(); i < width; ++i) EXPECT_EQ(b[at + i], 0) << "padding at " << at + i;
    return text;
}

TEST(ThemeTableBlob, HasTheResourceLayout) {
    const std::vector<uint8_t> blob = BuildThemeTableBlob();
    // 8 header bytes, 64 records of 68 and 24 names of 8 make 4552. A wrong size ends the test
    // here, because the reads below index without bounds checks.
    ASSERT_EQ(blob.size(), 8u + 68u * 64u + 8u * 24u);
    EXPECT_EQ(U32At(blob, 0), 64u);
    EXPECT_EQ(U32At(blob, 4), 24u);
    for (int i = 0; i < 64; ++i) {
        // A record is a 4-byte id and four 16-byte names at offsets 4, 20, 36 and 52. The last two
        // names follow from the id, such as ebgo001_a and ebgo001_b for the first.
        const size_t at = 8 + 68 * i;
        char a[16], b[16];
        std::snprintf(a, sizeof a, "ebgo%03d_a", i + 1);
        std::snprintf(b, sizeof b, "ebgo%03d_b", i + 1);
        EXPECT_EQ(U32At(blob, at), uint32_t(i + 1));
        EXPECT_EQ(NameAt(blob, at + 4, 16), ThemeEntries()[i].stageFolder);
        EXPECT_EQ(NameAt(blob, at + 20, 16), ThemeEntries()[i].pictureFolder);
        EXPECT_EQ(NameAt(blob, at + 36, 16), a);
        EXPECT_EQ(NameAt(blob, at + 52, 16), b);
    }
    // A few entries read back field by field, against the published table.
    auto stage = [&](int id) { return NameAt(blob, 8 + 68 * (id - 1) + 4, 16); };
    auto picture = [&](int id) { return NameAt(blob, 8 + 68 * (id - 1) + 20, 16); };
    EXPECT_EQ(stage(1) + picture(1), "est002ecs023");
    EXPECT_EQ(stage(7) + picture(7), "est006elv01c");
    EXPECT_EQ(stage(33) + picture(33), "est023elv01a");
    EXPECT_EQ(stage(64) + picture(64), "est026ecs005");
    const size_t names = 8 + 68 * 64;
    EXPECT_EQ(NameAt(blob, names, 8), "ecs001");
    EXPECT_EQ(NameAt(blob, names + 8 * 23, 8), "elv01c");
}

TEST(ThemeTable, FindThemeRejectsNumbersOutsideTheTable) {
    EXPECT_EQ(FindTheme(-1), nullptr);
    EXPECT_EQ(FindTheme(64), nullptr);
    EXPECT_EQ(FindTheme(127), nullptr);
    ASSERT_NE(FindTheme(0), nullptr);
    EXPECT_EQ(FindTheme(0)->id, 1);
    ASSERT_NE(FindTheme(63), nullptr);
    EXPECT_EQ(FindTheme(63)->id, 64);
}

// One row holds the arguments of LookupTheme, its result and the names it should leave. The names
// count on failing rows too: a bad background still leaves the stage and picture filled in, and a
// bad theme A still leaves the background.
struct LookupCase {
    const char* what;
    int8_t themeA, themeB;
    uint8_t flag1, flag2, background;
    bool ok;
    const char* stage;
    const char* picture;
    const char* backgroundName;
};

TEST(ThemeTable, LookupThemeCombinesThemesFlagsAndBackground) {
    // In the 252 row, theme 12 alone would give est009; theme B 6 replaces the stage with est006,
    // and flag2 picks elv04 over B's own elv01c. Backgrounds are named one above their number, so
    // 39 gives ebg040 and 40 fails.
    const LookupCase cases[] = {
        {"theme A alone", 0, -1, 0, 0, 0, true, "est002", "ecs023", "ebg001"},
        {"theme B past the table is ignored", 0, 64, 0, 0, 39, true, "est002", "ecs023", "ebg040"},
        {"theme B replaces both", 0, 6, 0, 0, 5, true, "est006", "elv01c", "ebg006"},
        {"flag1 keeps A's stage", 0, 6, 1, 0, 5, true, "est002", "elv01c", "ebg006"},
        {"flag2 keeps A's pictures", 0, 6, 0, 1, 5, true, "est006", "ecs023", "ebg006"},
        {"both flags keep A", 0, 6, 1, 1, 5, true, "est002", "ecs023", "ebg006"},
        {"flag other than 1 does not keep", 0, 6, 2, 2, 5, true, "est006", "elv01c", "ebg006"},
        {"253 selects elv03", 12, -1, 0, 253, 1, true, "est009", "elv03", "ebg002"},
        {"252 selects elv04", 12, 6, 0, 252, 1, true, "est006", "elv04", "ebg002"},
        {"251 selects elv05", 12, -1, 0, 251, 1, true, "est009", "elv05", "ebg002"},
        {"128 selects elv02", 12, -1, 0, 128, 1, true, "est009", "elv02", "ebg002"},
        {"255 selects elv02", 12, -1, 0, 255, 1, true, "est009", "elv02", "ebg002"},
        {"theme A negative", -1, 0, 0, 0, 0, false, "", "", "ebg001"},
        {"theme A past the table", 64, 0, 0, 0, 0, false, "", "", "ebg001"},
        {"background past the table", 0, -1, 0, 0, 40, false, "est002", "ecs023", ""},
        {"background 255", 0, -1, 0, 0, 255, false, "est002", "ecs023", ""},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        ThemeSelection s;
        EXPECT_EQ(LookupTheme(c.themeA, c.themeB, c.flag1, c.flag2, c.background, s), c.ok);
        EXPECT_EQ(s.stageFolder, c.stage);
        EXPECT_EQ(s.pictureFolder, c.picture);
        EXPECT_EQ(s.background, c.backgroundName);
    }
}

TEST(ThemeTable, TheBytesReadBackGiveEverySelectionTheTableGives) {
    const auto entries = ParseThemeTableBlob(BuildThemeTableBlob());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), ThemeEntries().size());
    // Theme A runs from -2 to two steps past the last number, so lookups that fail are compared as
    // well, including what they leave in the selection.
    for (int a = -2; a <= kThemeCount + 1; ++a)
        for (int b : {-1, 0, 7, 63, 64})
            for (uint8_t flag1 : {0, 1})
                for (uint8_t flag2 : {0, 1, 128, 251, 253})
                    for (uint8_t background : {0, 39, 40}) {
                        ThemeSelection compiled, read;
                        const bool c =
                            LookupTheme(int8_t(a), int8_t(b), flag1, flag2, background, compiled);
                        const bool r = LookupTheme(*entries, int8_t(a), int8_t(b), flag1, flag2,
                                                   background, read);
                        ASSERT_EQ(c, r) << a << " " << b;
                        EXPECT_EQ(compiled.stageFolder, read.stageFolder);
                        EXPECT_EQ(compiled.pictureFolder, read.pictureFolder);
                        EXPECT_EQ(compiled.background, read.background);
                    }

    std::vector<uint8_t> bytes = BuildThemeTableBlob();
    std::vector<uint8_t> unterminated = bytes;
    // Fills the first record's stage name to its last byte, leaving no zero to end it. The size
    // and counts stay right, so the name alone must cause the rejection.
    std::fill_n(unterminated.begin() + 8 + 4, kNameFieldBytes, 'x');
    std::vector<uint8_t> overcounted = bytes;
    // The theme count becomes 65 while the bytes still hold 64 records, so the size no longer
    // matches the header.
    overcounted[0] += 1;
    const std::vector<std::vector<uint8_t>> broken = {
        {},
        {1, 0, 0},
        std::vector<uint8_t>(bytes.begin(), bytes.end() - 1),
        unterminated,
        overcounted};
    for (const auto& b : broken) EXPECT_FALSE(ParseThemeTableBlob(b)) << b.size();
}

}  // namespace
}  // namespace tovi::themes
