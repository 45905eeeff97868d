// The theme table as the viewer reads it: which stage folder, picture folder
// and background a song's theme numbers choose. The table itself lives in
// tools/imagekit/theme_table.h, shared with the image kit that draws a
// folder for every name it can produce.
#pragma once

#include <string>

#include "record/song_record.h"
#include "theme/theme_table.h"

namespace tovi {

using themes::kBackgroundCount;
using themes::kThemeCount;
using ThemeEntry = themes::ThemeEntry;

// The entry for theme number `number` (0-based), or null outside the table.
inline const ThemeEntry* FindTheme(int number) {
    return themes::FindTheme(number);
}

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
