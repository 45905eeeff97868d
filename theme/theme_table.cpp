/*
 * Maps theme numbers to the folder names of a stage and its pictures, and a background number to
 * its name, using a built-in table or one read from a binary blob. Both LookupTheme overloads wrap
 * their table in a small find function and leave the choice between two themes to the shared
 * Select. BuildThemeTableBlob writes the built-in table in the layout that ParseThemeTableBlob
 * reads, so the two must change together. Theme and background numbers count from 0, while table
 * ids and the digits in background names count from 1.
 */
#include "theme/theme_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace tovi::themes {

namespace {

// Each row is an id, a stage folder and a picture folder. Ids run from 1 to 64 without gaps, and
// FindTheme depends on that: it refuses numbers at or above the row count, so a higher id could
// not be found.
const std::vector<ThemeEntry> kEntries = {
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

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    // Low byte first on every machine: 64 becomes 0x40, 0, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutName(std::vector<uint8_t>& out, const std::string& name, size_t width) {
    const size_t at = out.size();
    // The new bytes are zero and at most width - 1 of them are overwritten, so a longer name is
    // cut and the field still ends in the zero that the parser insists on. The width must be at
    // least 1, or width - 1 wraps round.
    out.resize(at + width, 0);
    std::memcpy(out.data() + at, name.data(), std::min(name.size(), width - 1));
}

std::string ThreeDigits(const char* prefix, int n, const char* suffix = "") {
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d%s", prefix, n, suffix);
    return text;
}

}  // namespace

const std::vector<ThemeEntry>& ThemeEntries() {
    return kEntries;
}

const ThemeEntry* FindTheme(int number) {
    // Callers pass signed indices, so negative numbers do arrive and give no theme. Number 0 finds
    // id 1, and 63 finds id 64.
    if (number < 0 || number >= static_cast<int>(kEntries.size())) return nullptr;
    for (const ThemeEntry& e : kEntries)
        if (e.id == number + 1) return &e;
    return nullptr;
}

std::string BackgroundName(int number) {
    // The empty name makes Select report failure.
    if (number < 0 || number >= kBackgroundCount) return {};
    return ThreeDigits("ebg", number + 1);
}

std::string SpecialPictureFolder(uint8_t themeFlag2) {
    // Values below 128 choose no special folder. 128 to 250, 254 and 255 share the default, elv02.
    if (themeFlag2 < 128) return {};
    switch (themeFlag2) {
        case 251:
            return "elv05";
        case 252:
            return "elv04";
        case 253:
            return "elv03";
        default:
            return "elv02";
    }
}

const std::vector<std::string>& SpecialPictureFolders() {
    // Holds each name that SpecialPictureFolder can return and has to grow with its switch.
    static const std::vector<std::string> names = {"elv02", "elv03", "elv04", "elv05"};
    return names;
}

std::vector<std::string> StageFolders() {
    std::set<std::string> names;
    for (const ThemeEntry& e : kEntries) names.insert(e.stageFolder);
    return {names.begin(), names.end()};
}

std::vector<std::string> PictureFolders() {
    // The set drops repeats and sorts, and this sorted order is also the order of the name list in
    // the blob.
    std::set<std::string> names;
    for (const ThemeEntry& e : kEntries) names.insert(e.pictureFolder);
    return {names.begin(), names.end()};
}

namespace {

// The selection rule, over any table: `find` gives a theme number's stage
// and picture folders, or none.
template <class Find>
bool Select(Find find, int8_t themeIndex1, int8_t themeIndex2, uint8_t themeFlag1,
            uint8_t themeFlag2, uint8_t backgroundIndex, ThemeSelection& selection) {
    // Whatever the caller passed in is cleared. If the first theme is unknown, only the background
    // has been set when this returns false.
    selection = {};
    selection.background = BackgroundName(backgroundIndex);
    const auto a = find(themeIndex1);
    if (!a) return false;
    selection.stageFolder = a->first;
    selection.pictureFolder = a->second;
    // The second theme may be missing without failure. A flag of 1 keeps the first theme's folder,
    // and other values take the second's: numbers 0 and 6 with themeFlag1 = 1 and themeFlag2 = 0
    // give est002 and elv01c.
    if (const auto b = find(themeIndex2)) {
        if (themeFlag1 != 1) selection.stageFolder = b->first;
        if (themeFlag2 != 1) selection.pictureFolder = b->second;
    }
    // This comes last because the top bit overrides the pictures of either theme; 253 gives elv03.
    if (themeFlag2 & 0x80) selection.pictureFolder = SpecialPictureFolder(themeFlag2);
    return !selection.stageFolder.empty() && !selection.pictureFolder.empty() &&
           !selection.background.empty();
}

using Folders = std::optional<std::pair<std::string, std::string>>;

uint32_t GetU32(const uint8_t* p) {
    // The top byte is widened before the shift, since 128 or more shifted by 24 does not fit in a
    // signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool LookupTheme(int8_t themeIndex1, int8_t themeIndex2, uint8_t themeFlag1, uint8_t themeFlag2,
                 uint8_t backgroundIndex, ThemeSelection& selection) {
    auto find = [](int number) -> Folders {
        const ThemeEntry* e = FindTheme(number);
        if (!e) return std::nullopt;
        return std::make_pair(std::string(e->stageFolder), std::string(e->pictureFolder));
    };
    return Select(find, themeIndex1, themeIndex2, themeFlag1, themeFlag2, backgroundIndex,
                  selection);
}

bool LookupTheme(const std::vector<TableEntry>& entries, int8_t themeIndex1, int8_t themeIndex2,
                 uint8_t themeFlag1, uint8_t themeFlag2, uint8_t backgroundIndex,
                 ThemeSelection& selection) {
    // As FindTheme: a number below the entry count, the first entry of id number + 1.
    auto find = [&entries](int number) -> Folders {
        // Ids in a blob may have gaps. With two entries of ids 1 and 5, number 4 is refused
        // because it is not below 2, although id 5 exists.
        if (number < 0 || number >= static_cast<int>(entries.size())) return std::nullopt;
        for (const TableEntry& e : entries)
            if (e.id == number + 1) return std::make_pair(e.stageFolder, e.pictureFolder);
        return std::nullopt;
    };
    return Select(find, themeIndex1, themeIndex2, themeFlag1, themeFlag2, backgroundIndex,
                  selection);
}

std::optional<std::vector<TableEntry>> ParseThemeTableBlob(const std::vector<uint8_t>& bytes) {
    // The two counts take 8 bytes, which must be present before they are read.
    if (bytes.size() < 8) return std::nullopt;
    const uint64_t count = GetU32(bytes.data());
    const uint64_t names = GetU32(bytes.data() + 4);
    // The sum is done in 64 bits so that large counts do not wrap, and the size must match
    // exactly: short data and trailing bytes both fail.
    if (8 + count * kEntryBytes + names * kNameListEntryBytes != bytes.size()) return std::nullopt;
    auto name = [](const uint8_t* field, size_t width) -> std::optional<std::string> {
        // The search stays within the field. A name that fills it without a closing zero rejects
        // the whole blob.
        const void* end = std::memchr(field, 0, width);
        if (!end) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(field),
                           static_cast<const uint8_t*>(end) - field);
    };
    std::vector<TableEntry> entries;
    for (uint64_t i = 0; i < count; ++i) {
        // Only the id and the first two names of a record are kept. The name list after the
        // records counts towards the size but is not read.
        const uint8_t* e = bytes.data() + 8 + i * kEntryBytes;
        auto stage = name(e + 4, kNameFieldBytes);
        auto picture = name(e + 4 + kNameFieldBytes, kNameFieldBytes);
        if (!stage || !picture) return std::nullopt;
        entries.push_back({static_cast<int32_t>(GetU32(e)), *stage, *picture});
    }
    // Two zero counts give an empty table, which differs from the nullopt of a malformed blob.
    return entries;
}

std::vector<uint8_t> BuildThemeTableBlob() {
    const std::vector<std::string> nameList = PictureFolders();
    std::vector<uint8_t> out;
    out.reserve(8 + kEntryBytes * kEntries.size() + kNameListEntryBytes * nameList.size());
    PutU32(out, static_cast<uint32_t>(kEntries.size()));
    PutU32(out, static_cast<uint32_t>(nameList.size()));
    // The field order is part of the layout: id, stage, picture, then two names made from the id,
    // such as ebgo001_a and ebgo001_b for id 1.
    for (const ThemeEntry& e : kEntries) {
        PutU32(out, static_cast<uint32_t>(e.id));
        PutName(out, e.stageFolder, kNameFieldBytes);
        PutName(out, e.pictureFolder, kNameFieldBytes);
        PutName(out, ThreeDigits("ebgo", e.id, "_a"), kNameFieldBytes);
        PutName(out, ThreeDigits("ebgo", e.id, "_b"), kNameFieldBytes);
    }
    for (const std::string& name : nameList) PutName(out, name, kNameListEntryBytes);
    return out;
}

}  // namespace tovi::themes
