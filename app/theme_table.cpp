#include "app/theme_table.h"

#include <cstdio>

namespace tovi {
namespace {

constexpr ThemeEntry kThemes[kThemeCount] = {
    {1, "est002", "ecs023"},  {2, "est002", "ecs010"},  {3, "est002", "ecs005"},
    {4, "est012", "ecs023"},  {5, "est012", "ecs019"},  {6, "est012", "ecs019"},
    {7, "est006", "elv01c"},  {8, "est006", "ecs001"},  {9, "est001", "ecs011"},
    {10, "est001", "ecs011"}, {11, "est007", "ecs005"}, {12, "est007", "elv01b"},
    {13, "est009", "ecs004"}, {14, "est009", "elv01a"}, {15, "est010", "ecs013"},
    {16, "est011", "ecs008"}, {17, "est011", "ecs010"}, {18, "est004", "ecs014"},
    {19, "est018", "ecs005"}, {20, "est015", "ecs018"}, {21, "est015", "ecs018"},
    {22, "est024", "ecs005"}, {23, "est024", "ecs006"}, {24, "est024", "elv01b"},
    {25, "est026", "ecs003"}, {26, "est026", "elv01b"}, {27, "est027", "elv01c"},
    {28, "est027", "ecs001"}, {29, "est019", "ecs022"}, {30, "est019", "ecs006"},
    {31, "est025", "ecs020"}, {32, "est025", "ecs020"}, {33, "est023", "elv01a"},
    {34, "est023", "ecs003"}, {35, "est023", "ecs010"}, {36, "est014", "ecs016"},
    {37, "est014", "ecs001"}, {38, "est016", "ecs002"}, {39, "est016", "ecs001"},
    {40, "est016", "elv01b"}, {41, "est017", "ecs005"}, {42, "est017", "ecs005"},
    {43, "est017", "ecs012"}, {44, "est018", "ecs005"}, {45, "est018", "ecs014"},
    {46, "est018", "elv01a"}, {47, "est022", "elv01b"}, {48, "est022", "ecs015"},
    {49, "est021", "elv01a"}, {50, "est021", "ecs005"}, {51, "est020", "ecs015"},
    {52, "est020", "ecs002"}, {53, "est013", "ecs005"}, {54, "est013", "elv01c"},
    {55, "est008", "ecs002"}, {56, "est008", "ecs012"}, {57, "est003", "ecs021"},
    {58, "est003", "ecs001"}, {59, "est005", "ecs009"}, {60, "est005", "elv01c"},
    {61, "est018", "elv01a"}, {62, "est007", "elv01b"}, {63, "est001", "ecs011"},
    {64, "est026", "ecs005"},
};

}  // namespace

const ThemeEntry* FindTheme(int number) {
    if (number < 0 || number >= kThemeCount) return nullptr;
    for (const ThemeEntry& entry : kThemes)
        if (entry.id == number + 1) return &entry;
    return nullptr;
}

bool LookupTheme(const USongData& song, ThemeNames& names) {
    names = {};
    if (song.backgroundIndex < kBackgroundCount) {
        char text[8];
        std::snprintf(text, sizeof text, "ebg%03d", song.backgroundIndex + 1);
        names.background = text;
    }
    const ThemeEntry* first = FindTheme(song.themeIndex1);
    if (!first) return false;
    names.stageFolder = first->stageFolder;
    names.pictureFolder = first->pictureFolder;
    if (const ThemeEntry* second = FindTheme(song.themeIndex2)) {
        if (song.themeFlag1 != 1) names.stageFolder = second->stageFolder;
        if (song.themeFlag2 != 1) names.pictureFolder = second->pictureFolder;
    }
    if (song.themeFlag2 & 0x80) {
        switch (song.themeFlag2) {
            case 251:
                names.pictureFolder = "elv05";
                break;
            case 252:
                names.pictureFolder = "elv04";
                break;
            case 253:
                names.pictureFolder = "elv03";
                break;
            default:
                names.pictureFolder = "elv02";
                break;
        }
    }
    return !names.stageFolder.empty() && !names.pictureFolder.empty() && !names.background.empty();
}

int PictureType(const std::string& fileTitle) {
    const size_t underscore = fileTitle.find('_');
    if (underscore == std::string::npos) return 255;
    const std::string rest = fileTitle.substr(underscore);
    if (rest.find('a') != std::string::npos) return 1;
    if (rest.find('b') != std::string::npos) return 2;
    return 255;
}

}  // namespace tovi
