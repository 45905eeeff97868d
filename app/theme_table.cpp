/*
 * Turns a song's theme numbers and flags into folder and background names through the bundled
 * table, and tells a picture's role from its file title.
 */
#include "app/theme_table.h"

#include "app/resources.h"

namespace tovi {

bool LookupTheme(const USongData& song, ThemeNames& names) {
    // The table as bundled with the program (the bytes the image kit drew from).
    static const std::optional<std::vector<themes::TableEntry>> table =
        themes::ParseThemeTableBlob(BundledThemeTable());
    // The table is parsed once, on the first call; if that failed, every call ends here and leaves
    // names untouched.
    if (!table) return false;
    themes::ThemeSelection selection;
    const bool found =
        themes::LookupTheme(*table, song.themeIndex1, song.themeIndex2, song.themeFlag1,
                            song.themeFlag2, song.backgroundIndex, selection);
    names.stageFolder = std::move(selection.stageFolder);
    names.pictureFolder = std::move(selection.pictureFolder);
    names.background = std::move(selection.background);
    return found;
}

// Searches all that follows the first underscore, 'a' before 'b': "a_b" gives 2, but "x_back"
// gives 1.
int PictureType(const std::string& fileTitle) {
    const size_t underscore = fileTitle.find('_');
    if (underscore == std::string::npos) return 255;
    const std::string rest = fileTitle.substr(underscore);
    if (rest.find('a') != std::string::npos) return 1;
    if (rest.find('b') != std::string::npos) return 2;
    return 255;
}

}  // namespace tovi
