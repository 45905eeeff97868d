/*
 * Renders a song record as text lines or as JSON, with its text fields passing through one path
 * that makes their bytes printable. Text finds where a field ends and hands the bytes to
 * DisplayText, which converts them to UTF-8 or falls back to Escaped. The two record writers list
 * the fields separately, so a field added to the record needs a line in both. They differ on
 * phrases: the JSON holds every slot of the record, while the text stops at the count from
 * ShownPhrases.
 */
#include "cli/song_print.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string_view>

#include "record/record_check.h"
#include "record/sjis.h"

namespace cli {
namespace {

using tovi::USongData;

// The bytes 41 22 1b come out as "A\"\x1b", with the outer quotes included.
std::string Escaped(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : bytes) {
        // Plain char may be signed: without the cast a byte such as 0x82 would be negative, and
        // its shifted value would index before the start of kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out + "\"";
}

// C0 controls and DEL as single bytes, C1 controls as their two-byte UTF-8 form.
bool HoldsControlCharacter(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        // U+0080..U+009F are encoded as c2 80..c2 9f. From c2 a0 on, the no-break space, the
        // characters are printable and pass.
        if (byte == 0xc2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xa0)
            return true;
    }
    return false;
}

// Taking the array by reference keeps its size N, which a pointer parameter would lose.
template <size_t N>
std::string Text(const char (&field)[N]) {
    return DisplayText(tovi::FieldText(field));
}

// For fields declared as bytes. The text ends at the first zero byte, or takes all N bytes when
// there is none: 41 42 00 43 gives a length of 2.
template <size_t N>
std::string Text(const uint8_t (&field)[N]) {
    const auto* bytes = reinterpret_cast<const char*>(field);
    const void* zero = std::memchr(bytes, 0, N);
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : N;
    return DisplayText(std::string_view(bytes, length));
}

// The cast to int writes the elements as plain numbers whatever integer type the record stores
// them in.
template <class T, size_t N>
nlohmann::ordered_json Numbers(const T (&values)[N]) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const T& value : values) list.push_back(static_cast<int>(value));
    return list;
}

template <class T, size_t N>
std::string NumberLine(const T (&values)[N]) {
    std::string line;
    // The space goes before a value, except for the first, so 3, 0, 12 becomes "3 0 12" with
    // nothing trailing.
    for (size_t i = 0; i < N; ++i)
        line += (i ? " " : "") + std::to_string(static_cast<int>(values[i]));
    return line;
}

// The phrases worth showing: those in use, or all when the count is unusable.
int ShownPhrases(const USongData& record) {
    return tovi::IsValidPhraseCount(record.phraseCount) ? record.phraseCount
                                                        : tovi::kMaxPhraseCount;
}

}  // namespace

std::string DisplayText(std::string_view sjis) {
    // ok() is tested before the result is read. The control test looks at the converted text, so a
    // title with a line feed in it is escaped too and cannot split a line of SongRecordToText.
    if (auto utf8 = tovi::SjisToUtf8(sjis); utf8.ok() && !HoldsControlCharacter(*utf8))
        return std::move(*utf8);
    // The fallback shows the original bytes, not a partly converted text.
    return Escaped(sjis);
}

std::string DisplayDigest(std::string_view digest) {
    // isxdigit is undefined for negative values, hence the cast to unsigned char. Upper and lower
    // case digits both pass.
    const bool hex = digest.size() == 32 && std::all_of(digest.begin(), digest.end(), [](char c) {
                         return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                     });
    return hex ? std::string(digest) : Escaped(digest);
}

// ordered_json keeps keys in the order of insertion, so moving a line here moves the key in the
// output.
nlohmann::ordered_json SongRecordToJson(const USongData& r) {
    nlohmann::ordered_json json;
    json["title"] = Text(r.title);
    json["lyricist"] = Text(r.lyricist);
    json["composer"] = Text(r.composer);
    json["singer"] = Text(r.singer);
    json["themeIndex1"] = r.themeIndex1;
    json["themeIndex2"] = r.themeIndex2;
    json["phraseCount"] = r.phraseCount;
    json["themeFlag1"] = r.themeFlag1;
    json["themeFlag2"] = r.themeFlag2;
    json["backgroundIndex"] = r.backgroundIndex;
    json["guitarOnly"] = r.guitarOnly;
    json["chordStyle"] = r.chordStyle;
    json["tempo"] = r.tempo;
    json["key"] = r.key;
    json["drumSet"] = r.drumSet;
    json["chordSet"] = r.chordSet;
    json["byte171"] = r.byte171;
    json["templateIndex"] = r.templateIndex;
    json["introIndex"] = r.introIndex;
    json["phraseVocalIndex"] = Numbers(r.phraseVocalIndex);
    json["outroIndex"] = r.outroIndex;
    json["phraseMelodyShift"] = Numbers(r.phraseMelodyShift);
    json["instrumentSet"] = Numbers(r.instrumentSet);
    nlohmann::ordered_json phrases = nlohmann::ordered_json::array();
    // Unused slots are written as well, so the array has the same length for any record;
    // phraseCount tells how many are in use.
    for (const tovi::UPhraseData& p : r.phrases) {
        nlohmann::ordered_json phrase;
        phrase["displayText"] = Text(p.displayText);
        phrase["lyric"] = Text(p.lyric);
        phrase["extensionCount"] = p.extensionCount;
        phrase["firstMoraCount"] = p.firstMoraCount;
        phrase["secondMoraCount"] = p.secondMoraCount;
        phrases.push_back(std::move(phrase));
    }
    json["phrases"] = std::move(phrases);
    json["personalField1"] = Text(r.personalField1);
    json["personalField2"] = Text(r.personalField2);
    json["personalField3"] = Text(r.personalField3);
    json["personalField4"] = Text(r.personalField4);
    return json;
}

std::string SongRecordToText(const USongData& r) {
    std::ostringstream out;
    auto line = [&out](const char* name, const std::string& value) {
        out << name << ": " << value << "\n";
    };
    // Taking an int makes a field stored in one byte print as a number; a stream would print it as
    // a character.
    auto number = [&line](const char* name, int value) { line(name, std::to_string(value)); };
    line("title", Text(r.title));
    line("lyricist", Text(r.lyricist));
    line("composer", Text(r.composer));
    line("singer", Text(r.singer));
    number("themeIndex1", r.themeIndex1);
    number("themeIndex2", r.themeIndex2);
    number("phraseCount", r.phraseCount);
    number("themeFlag1", r.themeFlag1);
    number("themeFlag2", r.themeFlag2);
    number("backgroundIndex", r.backgroundIndex);
    number("guitarOnly", r.guitarOnly);
    number("chordStyle", r.chordStyle);
    number("tempo", r.tempo);
    number("key", r.key);
    number("drumSet", r.drumSet);
    number("chordSet", r.chordSet);
    number("byte171", r.byte171);
    number("templateIndex", r.templateIndex);
    number("introIndex", r.introIndex);
    line("phraseVocalIndex", NumberLine(r.phraseVocalIndex));
    number("outroIndex", r.outroIndex);
    line("phraseMelodyShift", NumberLine(r.phraseMelodyShift));
    line("instrumentSet", NumberLine(r.instrumentSet));
    // When the stored count is out of range the whole table is shown, and the phraseCount line
    // above still gives the stored value.
    const int shown = ShownPhrases(r);
    out << "phrases (" << shown << " of " << tovi::kMaxPhraseCount
        << "; displayText / lyric / extensionCount firstMoraCount secondMoraCount):\n";
    for (int i = 0; i < shown; ++i) {
        const tovi::UPhraseData& p = r.phrases[i];
        // Numbers below 10 get a leading space so the rows line up. The int() casts keep
        // byte-sized counts from printing as characters.
        out << "  " << (i + 1 < 10 ? " " : "") << i + 1 << "  " << Text(p.displayText) << " / "
            << Text(p.lyric) << " / " << int(p.extensionCount) << " " << int(p.firstMoraCount)
            << " " << int(p.secondMoraCount) << "\n";
    }
    line("personalField1", Text(r.personalField1));
    line("personalField2", Text(r.personalField2));
    line("personalField3", Text(r.personalField3));
    line("personalField4", Text(r.personalField4));
    return out.str();
}

}  // namespace cli
