// The theme table: which stage folder, picture folder and background a
// song's theme numbers choose.
#pragma once

#include <string>

#include "song/song_record.h"

namespace tovi {

struct ThemeEntry {
    int id;  // entry i has id i + 1
    const char* stageFolder;
    const char* pictureFolder;
};

inline constexpr int kThemeCount = 64;
inline constexpr int kBackgroundCount = 40;

// The entry for theme number `number` (0-based), or null outside the table.
const ThemeEntry* FindTheme(int number);

struct ThemeNames {
    std::string stageFolder;
    std::string pictureFolder;
    std::string background;  // "ebg001".."ebg040", or empty
};

// False when the song's first theme is outside the table or a name stays empty.
bool LookupTheme(const USongData& song, ThemeNames& names);

// A picture's role from its file title: 1 ("_" then an "a"), 2 ("_" then a
// "b"), 255 otherwise.
int PictureType(const std::string& fileTitle);

}  // namespace tovi
