/*
 * Turns a song description of 'name: value' lines into a song record whose template, intro, outro
 * and melodies are positions in sorted lists of kit files. IndexMusicFolder builds those lists,
 * and ComposeSong reads the whole text before it fills the record, since fields may stand in any
 * order while phrases count in the order written. A failed check throws ComposeError, which
 * ComposeSong turns into one message with the line number it keeps as it goes. ComposeSongFile
 * runs both and writes the file only after FindUnsungMora finds no loss.
 */
#include "compose/song_compose.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "compose/kit_check.h"
#include "compose/notation.h"
#include "compose/sung_songs.h"
#include "lyrics/lyric_codes.h"
#include "record/instrument_table.h"
#include "record/sjis.h"
#include "record/song_file.h"

namespace tovi::kit {

namespace {

namespace fs = std::filesystem;

// A folder that cannot be opened gives an empty list, because the error code is taken but not
// read; the lack shows later, when PositionOf finds no such name.
std::vector<std::string> NamesIn(const fs::path& folder, const std::string& extension) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            paths.push_back(entry.path().string());
    // Positions count in byte order of the full paths, as the player lists them.
    std::sort(paths.begin(), paths.end());
    // The extension comes off only after the sort, because it takes part in the order: 'a-b.mi_'
    // sorts before 'a.mi_', while the bare 'a' would sort before 'a-b'. Sorting stems instead
    // could shift the stored positions.
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(fs::path(p).stem().string());
    return names;
}

// Carriage return counts as blank, so text with CR LF line ends parses like text with LF.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// An empty piece in the middle is kept, but a separator at the very end adds none: 'a||b' gives
// three pieces, 'a|b|' two. Empty text gives no piece, so a caller that takes front() must pass
// some text.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, separator)) pieces.push_back(Trim(piece));
    return pieces;
}

// True only when stoi uses up the whole text: '12' passes, '12x' does not, though value already
// holds 12 by then. Empty text and numbers beyond int throw inside stoi and also give false.
bool ParseInteger(const std::string& text, int& value) {
    try {
        size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size();
    } catch (const std::logic_error&) {
        return false;
    }
}

class ComposeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One phrase line as read, kept until the whole text is in, since choosing a melody needs the
// template and the phrase count. An empty vocal lets ComposeSong pick the melody.
struct PhraseLine {
    int line = 0;
    std::string shape, display, lyric, vocal;
    int shift = 0, extension = 0;
};

int PositionOf(const std::vector<std::string>& names, const std::string& name, const char* what) {
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) {
        std::string known;
        for (const auto& n : names) known += (known.empty() ? "" : ", ") + n;
        throw ComposeError(std::string("no ") + what + " named '" + name +
                           "' (the kit has: " + known + ")");
    }
    return static_cast<int>(it - names.begin());
}

// N comes from the array itself, so the limit follows the size of the record's field. It is
// counted in Shift-JIS bytes after conversion, with one byte left for a closing zero: a field of
// 36 would hold 35 bytes, or 17 two-byte characters.
template <size_t N>
void SetText(char (&field)[N], const std::string& utf8, const std::string& what) {
    auto sjis = Utf8ToSjis(utf8);
    if (!sjis) throw ComposeError(what + ": " + sjis.error().message);
    if (sjis->size() > N - 1)
        throw ComposeError(what + " is " + std::to_string(sjis->size()) +
                           " bytes in Shift-JIS; at most " + std::to_string(N - 1) + " fit");
    SetFieldText(field, *sjis);
}

void FillPersonal(USongData& record) {
    // Sample personal data, so that a player's blanking can be watched.
    auto put = [](uint8_t* field, size_t size, const std::string& utf8) {
        auto sjis = Utf8ToSjis(utf8);
        std::memset(field, 0, size);
        if (sjis) std::copy_n(sjis->data(), std::min(sjis->size(), size - 1), field);
    };
    put(record.personalField1, sizeof record.personalField1, "山田花子");
    put(record.personalField2, sizeof record.personalField2, "hanako@example.org");
    put(record.personalField3, sizeof record.personalField3, "ハナコ");
    put(record.personalField4, sizeof record.personalField4, "東京都港区一丁目");
}

}  // namespace

// Phrases stand in the order of kPartNames, so the number passes through unchanged; a verse of ten
// stops at 9 and never reaches E1 and E2, the parts 10 and 11.
int PartOfPhrase(int phraseInVerse) {
    return phraseInVerse >= 0 && phraseInVerse < 12 ? phraseInVerse : -1;
}

Result<MusicIndex> IndexMusicFolder(const std::string& folder) {
    fs::path root(folder);
    if (fs::is_directory(root / "music")) root /= "music";
    if (!fs::is_directory(root / "vocal"))
        return Result<MusicIndex>::Fail(folder + " holds no music kit");
    MusicIndex index;
    index.templates = NamesIn(root / "template", ".txt");
    index.intros = NamesIn(root / "intro", ".mi_");
    index.outros = NamesIn(root / "outro", ".mi_");
    index.vocals = NamesIn(root / "vocal", ".mi_");
    // Both lists run parallel to vocals and start with values that match no phrase, so a melody
    // without a rule line or without a part in its name is never chosen.
    index.vocalShapes.assign(index.vocals.size(), "");
    index.vocalParts.assign(index.vocals.size(), -1);
    for (size_t i = 0; i < index.vocals.size(); ++i) {
        const auto tokens = SplitAt(index.vocals[i], '_');
        if (tokens.size() >= 2) index.vocalParts[i] = PartIndexOf(tokens[1]);
    }
    std::ifstream rules(root / "rules" / "vocal.txt");
    if (!rules)
        return Result<MusicIndex>::Fail((root / "rules" / "vocal.txt").string() +
                                        " cannot be read");
    std::string line;
    while (std::getline(rules, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> tokens;
        std::string token;
        while (words >> token) tokens.push_back(token);
        if (tokens.size() < 3) continue;
        // A rule line names its file first and its shape third. Matching by stem ignores the
        // extension, and a rule whose melody is not in the folder is passed over.
        auto it = std::find(index.vocals.begin(), index.vocals.end(),
                            fs::path(tokens[0]).stem().string());
        if (it != index.vocals.end())
            index.vocalShapes[static_cast<size_t>(it - index.vocals.begin())] = tokens[2];
    }
    // The whole folder name must match: 'drum10' gives set 10, 'drum1_old' is ignored. The numbers
    // stay in directory order, which is enough for the membership tests in ComposeSong.
    static const std::regex kSet("(drum|chord)([0-9]+)");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        std::smatch match;
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && std::regex_match(name, match, kSet))
            (match[1] == "drum" ? index.drumSets : index.chordSets).push_back(std::stoi(match[2]));
    }
    return index;
}

// Works in three passes: read all lines, fill the song's fields, then fill the phrases one by one.
// The last pass rests on the others: the phrase count fixes the length of a verse, and the
// template name gives the genre preferred for melodies.
Result<USongData> ComposeSong(const std::string& songText, const MusicIndex& music, bool personal) {
    USongData record = MakeEmptySongRecord();
    // The line an error is blamed on; 0 leaves it out of the message. After the reading loop it is
    // set from the line stored with a field or phrase, since values are checked long after they
    // were read.
    int lineNumber = 0;
    try {
        std::map<std::string, std::string> fields;
        std::map<std::string, int> fieldLine;
        std::vector<PhraseLine> phrases;
        // Editors may begin a UTF-8 file with a byte-order mark.
        std::istringstream in(songText.rfind("\xEF\xBB\xBF", 0) == 0 ? songText.substr(3)
                                                                     : songText);
        std::string raw;
        while (std::getline(in, raw)) {
            ++lineNumber;
            const std::string line = Trim(raw);
            if (line.empty() || line[0] == '#') continue;
            const auto colon = line.find(':');
            if (colon == std::string::npos) throw ComposeError("expected 'name: value'");
            const std::string key = Trim(line.substr(0, colon));
            const std::string value = Trim(line.substr(colon + 1));
            // Phrases repeat and their order is the song's, so they go to a list and not into
            // fields, where a second one would be refused.
            if (key == "phrase") {
                const auto pieces = SplitAt(value, '|');
                // A separator with nothing after it is accepted: SplitAt adds no piece for it, so
                // 'S | t | k |' has three pieces and no options.
                if (pieces.size() < 3 || pieces.size() > 4)
                    throw ComposeError(
                        "expected 'phrase: SHAPE | display text | katakana [| options]'");
                PhraseLine phrase;
                phrase.line = lineNumber;
                phrase.shape = pieces[0];
                phrase.display = pieces[1];
                phrase.lyric = pieces[2];
                if (pieces.size() == 4) {
                    std::istringstream options(pieces[3]);
                    std::string option;
                    while (options >> option) {
                        const auto eq = option.find('=');
                        const std::string name = option.substr(0, eq);
                        const std::string v = eq == std::string::npos ? "" : option.substr(eq + 1);
                        // The two number tests store their result while they parse, hence the
                        // empty branches. A missing or malformed value fails its test and ends in
                        // the same error as an unknown name.
                        if (name == "vocal" && !v.empty()) {
                            phrase.vocal = v;
                        } else if (name == "shift" && ParseInteger(v, phrase.shift)) {
                        } else if (name == "ext" && ParseInteger(v, phrase.extension)) {
                        } else {
                            throw ComposeError("unknown phrase option '" + option +
                                               "' (vocal=, shift=, ext=)");
                        }
                    }
                }
                phrases.push_back(phrase);
                continue;
            }
            static const char* const kKnown[] = {
                "title",    "lyricist",    "composer",   "singer",      "tempo",      "key",
                "drum-set", "chord-set",   "template",   "intro",       "outro",      "chord-style",
                "themes",   "theme-flags", "background", "instruments", "guitar-only"};
            if (std::find_if(std::begin(kKnown), std::end(kKnown),
                             [&](const char* k) { return key == k; }) == std::end(kKnown))
                throw ComposeError("unknown field '" + key + "'");
            if (fields.count(key)) throw ComposeError("'" + key + "' is given twice");
            fields[key] = value;
            fieldLine[key] = lineNumber;
        }
        lineNumber = 0;
        // Fetches a field that must have text and points lineNumber at its line, so that a later
        // failed check of the value names the right line.
        auto need = [&](const std::string& key) -> std::string {
            auto it = fields.find(key);
            if (it == fields.end() || it->second.empty())
                throw ComposeError("'" + key + "' is missing");
            lineNumber = fieldLine[key];
            return it->second;
        };
        // The fallback is returned without a range check, and only when an optional field is not
        // given at all; a field with nothing after its colon fails in need.
        auto number = [&](const std::string& key, int low, int high, int fallback, bool required) {
            if (!required && !fields.count(key)) return fallback;
            int value = 0;
            const std::string text = need(key);
            if (!ParseInteger(text, value) || value < low || value > high)
                throw ComposeError("'" + key + "' must be a number from " + std::to_string(low) +
                                   " to " + std::to_string(high) + ", not '" + text + "'");
            return value;
        };
        SetText(record.title, need("title"), "the title");
        // The arrays become plain pointers in this list and lose their size, so SetText cannot
        // take them and the 36 bytes are written out. An empty value is accepted here and clears
        // the field.
        for (const auto& [key, field] :
             {std::pair{"lyricist", record.lyricist}, std::pair{"composer", record.composer},
              std::pair{"singer", record.singer}}) {
            if (!fields.count(key)) continue;
            lineNumber = fieldLine[key];
            auto sjis = Utf8ToSjis(fields[key]);
            if (!sjis) throw ComposeError(std::string(key) + ": " + sjis.error().message);
            if (sjis->size() > 35)
                throw ComposeError(std::string("the ") + key +
                                   " is longer than 35 bytes in Shift-JIS");
            std::memset(field, 0, 36);
            std::memcpy(field, sjis->data(), sjis->size());
        }
        // The ranges keep each number inside the signed byte it is cast to; a wider one could
        // change the value in the cast.
        record.tempo = static_cast<int8_t>(number("tempo", 40, 127, 0, true));
        record.key = static_cast<int8_t>(number("key", -12, 12, 0, false));
        record.drumSet = static_cast<int8_t>(number("drum-set", 0, 127, 1, false));
        record.chordSet = static_cast<int8_t>(number("chord-set", 0, 127, 1, false));
        // The default of 1 is tested too, so a kit without drum1 needs a 'drum-set' line.
        if (std::find(music.drumSets.begin(), music.drumSets.end(), record.drumSet) ==
            music.drumSets.end())
            throw ComposeError("the kit has no drum set " + std::to_string(record.drumSet));
        if (std::find(music.chordSets.begin(), music.chordSets.end(), record.chordSet) ==
            music.chordSets.end())
            throw ComposeError("the kit has no chord set " + std::to_string(record.chordSet));
        const std::string templateName = need("template");
        // The record keeps positions, not names, so it fits only a kit whose files sort to the
        // same places. Adding a file that sorts earlier moves all that follow.
        record.templateIndex =
            static_cast<int16_t>(PositionOf(music.templates, templateName, "template"));
        record.introIndex = static_cast<int16_t>(PositionOf(music.intros, need("intro"), "intro"));
        record.outroIndex = static_cast<int16_t>(PositionOf(music.outros, need("outro"), "outro"));
        {
            const std::string style = fields.count("chord-style") ? need("chord-style") : "cccc";
            static const char* const kStyles[] = {"cccc", "amamamam", "m_amamamam"};
            int found = -1;
            for (int i = 0; i < 3; ++i)
                if (style == kStyles[i] || style == std::to_string(i)) found = i;
            if (found < 0)
                throw ComposeError("chord-style is cccc, amamamam or m_amamamam, not '" + style +
                                   "'");
            record.chordStyle = static_cast<int8_t>(found);
        }
        if (fields.count("themes")) {
            // Exactly one space must stand between the numbers: '3  7' splits into three pieces,
            // the middle one empty, and is refused.
            const auto t = SplitAt(need("themes"), ' ');
            int a = 0, b = 0;
            if (t.size() != 2 || !ParseInteger(t[0], a) || !ParseInteger(t[1], b) || a < -128 ||
                a > 127 || b < -128 || b > 127)
                throw ComposeError("themes: two theme table numbers, such as '3 7'");
            record.themeIndex1 = static_cast<int8_t>(a);
            record.themeIndex2 = static_cast<int8_t>(b);
        }
        if (fields.count("theme-flags")) {
            const auto t = SplitAt(need("theme-flags"), ' ');
            int a = 0, b = 0;
            if (t.size() != 2 || !ParseInteger(t[0], a) || !ParseInteger(t[1], b) || a < 0 ||
                a > 255 || b < 0 || b > 255)
                throw ComposeError("theme-flags: two numbers from 0 to 255");
            record.themeFlag1 = static_cast<uint8_t>(a);
            record.themeFlag2 = static_cast<uint8_t>(b);
        }
        // 'none' is stored as 255, which a number cannot produce: 1 to 127 are stored as 0 to 126.
        if (fields.count("background") && fields["background"] == "none") {
            record.backgroundIndex = 255;
        } else {
            // Pictures are numbered from 1 ("ebg001"); the record counts from 0.
            record.backgroundIndex =
                static_cast<uint8_t>(number("background", 1, 40, 1, false) - 1);
        }
        if (fields.count("guitar-only")) {
            const std::string v = need("guitar-only");
            if (v != "yes" && v != "no") throw ComposeError("guitar-only is yes or no");
            record.guitarOnly = v == "yes" ? 1 : 0;
        }
        std::memset(record.instrumentSet, 255, sizeof record.instrumentSet);
        {
            const std::string list =
                fields.count("instruments")
                    ? need("instruments")
                    : "01_acg 02_ebass 03_acgfill 04_shakuhachi 05_accordion 06_strings_st "
                      "07_organ 08_bell 09_dr_a 11_tsax 12_vibe";
            std::istringstream words(list);
            std::string word;
            size_t slot = 0;
            while (words >> word) {
                // The ending may be left out: '01_acg' becomes '01_acg.dl_'. The length is tested
                // first because size() - 4 would wrap around for a shorter word.
                if (word.size() < 4 || word.substr(word.size() - 4) != ".dl_") word += ".dl_";
                int number = -1;
                for (int i = 0; i < kInstrumentFileCount; ++i)
                    if (word == kInstrumentFiles[static_cast<size_t>(i)]) number = i;
                if (number < 0) throw ComposeError("no instrument collection named '" + word + "'");
                if (slot >= sizeof record.instrumentSet)
                    throw ComposeError("at most 16 instrument collections");
                record.instrumentSet[slot++] = static_cast<uint8_t>(number);
            }
        }
        // Phrases.
        const int count = static_cast<int>(phrases.size());
        if (count != 10 && count != 12 && count != 20 && count != 24)
            throw ComposeError("a song has 10, 12, 20 or 24 phrases, not " + std::to_string(count));
        record.phraseCount = static_cast<int8_t>(count);
        // 12 and 24 divide by 12 while 10 and 20 do not, so the count alone tells the length of a
        // verse, and a song has one or two.
        const int perVerse = count % 12 == 0 ? 12 : 10;
        const std::string genre = SplitAt(templateName, '_').front();
        for (int p = 0; p < count; ++p) {
            const PhraseLine& phrase = phrases[static_cast<size_t>(p)];
            lineNumber = phrase.line;
            const std::string where =
                "phrase " + std::to_string(p + 1) + " (" + phrase.display + ")";
            const int morae = ShapeMoraCount(phrase.shape);
            if (morae < 0)
                throw ComposeError(where + ": shape '" + phrase.shape +
                                   "' is none of 4/3, 3/4, 4/4, 5");
            UPhraseData& out = record.phrases[p];
            SetText(out.displayText, phrase.display, where + ": the display text");
            SetText(out.lyric, phrase.lyric, where + ": the sung text");
            std::string codes;
            // The codes are made from the bytes just stored, not from the UTF-8 text, so the morae
            // counted are those the record holds.
            if (!ConvertLyricToCodes(codes, FieldText(out.lyric), phrase.extension))
                throw ComposeError(where + ": the sung text '" + phrase.lyric +
                                   "' holds a character that is not katakana");
            // A mora takes three bytes in the code string: 21 bytes are 7 morae, as a 4/3 phrase
            // needs. Any other count would set the words against the wrong notes.
            const int sung = static_cast<int>(codes.size() / 3);
            if (sung != morae)
                throw ComposeError(where + ": '" + phrase.lyric + "' sings " +
                                   std::to_string(sung) + " morae, shape " + phrase.shape +
                                   " needs " + std::to_string(morae));
            if (phrase.shift < -12 || phrase.shift > 12)
                throw ComposeError(where + ": shift runs from -12 to 12");
            if (phrase.extension < -8 || phrase.extension > 8)
                throw ComposeError(where + ": ext runs from -8 to 8");
            out.extensionCount = static_cast<int8_t>(phrase.extension);
            // The digits are read straight from the shape, which the check above has limited to
            // known forms: '4/3' gives 4 and 3. A '5' has no second half and stores 5 and 0.
            out.firstMoraCount =
                static_cast<int8_t>(phrase.shape == "5" ? 5 : phrase.shape[0] - '0');
            out.secondMoraCount =
                static_cast<int8_t>(phrase.shape == "5" ? 0 : phrase.shape[2] - '0');
            record.phraseMelodyShift[p] = static_cast<int8_t>(phrase.shift);
            // Each verse starts again at A1: with twelve phrases to a verse, p = 13 gives 1, the
            // part A2; with ten it gives 3, the part A4. It is never -1 here, so it may index
            // kPartNames.
            const int part = PartOfPhrase(p % perVerse);
            int vocal = -1;
            if (!phrase.vocal.empty()) {
                vocal = PositionOf(music.vocals, phrase.vocal, "vocal component");
                if (music.vocalParts[static_cast<size_t>(vocal)] != part)
                    throw ComposeError(where + ": " + phrase.vocal + " does not sing part " +
                                       kPartNames[part]);
                if (music.vocalShapes[static_cast<size_t>(vocal)] != phrase.shape)
                    throw ComposeError(where + ": " + phrase.vocal + " sings shape " +
                                       music.vocalShapes[static_cast<size_t>(vocal)] + ", not " +
                                       phrase.shape);
            } else {
                // Melodies of the part and shape, those of the template's genre
                // first; verse by verse in turn, so a second verse varies.
                std::vector<int> all, sameGenre;
                for (size_t i = 0; i < music.vocals.size(); ++i) {
                    if (music.vocalParts[i] != part || music.vocalShapes[i] != phrase.shape)
                        continue;
                    all.push_back(static_cast<int>(i));
                    if (SplitAt(music.vocals[i], '_').front() == genre)
                        sameGenre.push_back(static_cast<int>(i));
                }
                // Other genres count only when the template's own has no fitting melody; the two
                // lists are not mixed.
                const auto& pool = sameGenre.empty() ? all : sameGenre;
                if (pool.empty())
                    throw ComposeError(where + ": the kit has no melody for part " +
                                       kPartNames[part] + " in shape " + phrase.shape);
                // p / perVerse is the verse number, 0 or 1. With three melodies in the pool the
                // verses take the first and the second; with one, both sing the same.
                vocal = pool[static_cast<size_t>(p / perVerse) % pool.size()];
            }
            record.phraseVocalIndex[p] = static_cast<int16_t>(vocal);
        }
        lineNumber = 0;
        // Blanking must come before the sample data, which it would otherwise wipe out.
        BlankPersonalData(record);
        if (personal) FillPersonal(record);
    } catch (const ComposeError& e) {
        const std::string at = lineNumber > 0 ? "line " + std::to_string(lineNumber) + ": " : "";
        return Result<USongData>::Fail(at + e.what());
    }
    return record;
}

// Each step returns its message at once and writing comes last, so an error in reading, composing
// or checking leaves the output path untouched.
Status ComposeSongFile(const std::string& songPath, const std::string& musicFolder,
                       const std::string& outputPath, std::string_view salt, bool personal) {
    // Binary mode hands the bytes on as they are; ComposeSong deals with a byte-order mark and
    // carriage returns itself.
    std::ifstream in(songPath, std::ios::binary);
    if (!in) return Status::Fail(songPath + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    auto music = IndexMusicFolder(musicFolder);
    if (!music) return music.error();
    auto record = ComposeSong(text.str(), *music, personal);
    if (!record) return Status::Fail(songPath + ": " + record.error().message);
    // A melody that loses notes in assembly hands every later word to the
    // wrong note: such a song is not written at all.
    const std::string unsung = FindUnsungMora(*record, musicFolder);
    if (!unsung.empty()) return Status::Fail(songPath + ": " + unsung);
    return WriteSongFile(outputPath, salt, *record);
}

}  // namespace tovi::kit
