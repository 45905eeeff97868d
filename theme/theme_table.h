// The theme table: which stage folder, picture folder and background each
// song theme names, and the binary THEMETABLE layout the viewer embeds.
// This file and theme_table.cpp are the one place the table's contents live;
// the image kit builder draws a folder for every name they can produce.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::themes {

struct ThemeEntry {
    int32_t id;                 // entry i (from 0) has id i + 1
    const char* stageFolder;    // "est" + three digits
    const char* pictureFolder;  // "ecs" + three digits, or "elv01a".."elv01c"
};

inline constexpr int kThemeCount = 64;
inline constexpr int kBackgroundCount = 40;
inline constexpr int kEntryBytes = 68;
inline constexpr int kNameFieldBytes = 16;
inline constexpr int kNameListEntryBytes = 8;

// The 64 entries in table order.
const std::vector<ThemeEntry>& ThemeEntries();

// Theme number (the record's signed byte) to entry: none for a negative
// number or one not below the entry count; else the first entry whose id is
// number + 1.
const ThemeEntry* FindTheme(int number);

// "ebg001".."ebg040" for 0..39; empty for any other number.
std::string BackgroundName(int number);

// The picture folders that a themeFlag2 of 128 or more selects instead of
// the themes' own: "elv05" for 251, "elv04" for 252, "elv03" for 253,
// "elv02" for every other value from 128 to 255. Empty below 128.
std::string SpecialPictureFolder(uint8_t themeFlag2);
// The four names above, sorted.
const std::vector<std::string>& SpecialPictureFolders();

// The distinct stage and picture folders of the entries, sorted. The picture
// folders are also the table's name list.
std::vector<std::string> StageFolders();
std::vector<std::string> PictureFolders();

struct ThemeSelection {
    std::string stageFolder;
    std::string pictureFolder;
    std::string background;  // empty when the background number is out of range
};

// The three names a song record's theme bytes select. False (and the
// selection as far as it got) when theme A is not in the table or any of
// the three names stays empty: such a song cannot be shown.
bool LookupTheme(int8_t themeIndex1, int8_t themeIndex2, uint8_t themeFlag1, uint8_t themeFlag2,
                 uint8_t backgroundIndex, ThemeSelection& selection);

// The theme entries read back from THEMETABLE bytes, as the viewer uses them.
struct TableEntry {
    int32_t id = 0;
    std::string stageFolder;
    std::string pictureFolder;
};
// None when the bytes are not a whole table (a count beyond the bytes, a
// name without its terminating zero).
std::optional<std::vector<TableEntry>> ParseThemeTableBlob(const std::vector<uint8_t>& bytes);
// LookupTheme over entries read back from the bytes.
bool LookupTheme(const std::vector<TableEntry>& entries, int8_t themeIndex1, int8_t themeIndex2,
                 uint8_t themeFlag1, uint8_t themeFlag2, uint8_t backgroundIndex,
                 ThemeSelection& selection);

// The THEMETABLE resource bytes (little-endian): entry count, name list
// count, 68-byte entries (id, stage, picture, "ebgoNNN_a", "ebgoNNN_b", each
// name zero-padded to 16 bytes), then the 8-byte name list.
std::vector<uint8_t> BuildThemeTableBlob();

}  // namespace tovi::themes
