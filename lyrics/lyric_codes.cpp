/*
 * Turns Shift-JIS katakana into strings of three-character mora codes and splits texts at
 * separator characters. PhraseLyricCodes lets ConvertLyricToCodes walk the lyric kana by kana,
 * then pads or cuts the result to the phrase's length. Both lengthen a mora through ExtensionCode,
 * fed with the code before it. Positions are taken back from the string's end in steps of three,
 * which works because whole codes are appended.
 */
#include "lyrics/lyric_codes.h"

#include "lyrics/kana_codes.h"

namespace tovi {
namespace {

constexpr char kFullWidthBlank[] = "\x81\x40";

// The gap between the two ranges holds single-byte characters: in Shift-JIS, 0xA1 to 0xDF are
// half-width katakana.
bool IsShiftJisLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Every full-width blank of `text` becomes one " "; other double-byte
// characters are copied whole.
std::string NarrowFullWidthBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (IsShiftJisLeadByte(byte) && i + 1 < text.size()) {
            if (text.substr(i, 2) == kFullWidthBlank)
                out.push_back(' ');
            else
                out.append(text.substr(i, 2));
            i += 2;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

// The long vowel mark has no code either, so the kana bytes must tell the two apart.
bool IsSmallTsu(const KanaCodeEntry& entry) {
    return entry.kanaBytes == 2 && std::string_view(entry.kana, 2) == "\x83\x62";  // ッ
}

// False for a null entry (no match), for the lengthening marks, and for codes such as "A  ", whose
// third character is blank.
bool OpensWithConsonant(const KanaCodeEntry* entry) {
    return entry && entry->code && entry->code[2] != ' ';
}

}  // namespace

// Steps from separator to separator until `begin` is -1. For "A  " at " ", found 1 gives "A";
// found 2 equals begin 2 and gives an empty token; begin 3 is then the text's length, where substr
// still succeeds and gives the last empty token. Tokens are cleared before the text is read, so
// `text` must not view this object's own tokens.
void ParamString::Parse(std::string_view text, std::string_view separators) {
    std::string narrowedText;
    std::string narrowedSeparators;
    if (separators.find(kFullWidthBlank) != std::string_view::npos) {
        narrowedText = NarrowFullWidthBlanks(text);
        narrowedSeparators = NarrowFullWidthBlanks(separators);
        text = narrowedText;
        separators = narrowedSeparators;
    }
    tokens_.clear();
    int begin = 0;
    while (begin != -1) {
        const int found = FindSeparator(text, begin, separators);
        if (found != begin) {
            if (found == -1) {
                // Tested against the whole text, so "A " yields a final empty token.
                if (!text.empty()) tokens_.emplace_back(text.substr(static_cast<size_t>(begin)));
            } else {
                tokens_.emplace_back(
                    text.substr(static_cast<size_t>(begin), static_cast<size_t>(found - begin)));
            }
        } else {
            tokens_.emplace_back();
        }
        begin = found == -1 ? -1 : found + 1;
    }
}

const char* ParamString::GetToken(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return tokens_[static_cast<size_t>(index)].c_str();
}

int ParamString::FindSeparator(std::string_view text, int start,
                               std::string_view separators) const {
    if (start < 0 || static_cast<size_t>(start) >= text.size() || separators.empty()) return -1;
    const size_t found = text.find_first_of(separators, static_cast<size_t>(start));
    return found == std::string_view::npos ? -1 : static_cast<int>(found);
}

// Looks at the first three characters only, so a caller may pass a view that runs on into later
// codes.
std::string ExtensionCode(std::string_view previous) {
    if (previous.size() < kMoraCodeLength) return "N  ";
    if (previous[2] == ' ') return std::string(previous.substr(0, kMoraCodeLength));
    return std::string(1, previous[2]) + "  ";
}

bool ConvertLyricToCodes(std::string& codes, std::string_view kana, int extensionCount) {
    if (const size_t end = kana.find('\0'); end != std::string_view::npos)
        kana = kana.substr(0, end);
    const size_t first = codes.size();
    bool complete = true;
    // True when the kana just handled was a small tsu, which keeps the second of a pair from
    // becoming a closure: ノッッテ gives "n O" "O  " "O  " "t E".
    bool afterSmallTsu = false;
    while (!kana.empty()) {
        const KanaCodeEntry* entry = MatchKana(kana);
        if (!entry) {
            complete = false;
            break;
        }
        const bool smallTsu = IsSmallTsu(*entry);
        if (entry->code) {
            codes.append(entry->code, kMoraCodeLength);
        } else if (smallTsu && !afterSmallTsu &&
                   OpensWithConsonant(
                       MatchKana(kana.substr(static_cast<size_t>(entry->kanaBytes))))) {
            // A geminate: the small tsu holds the closure of the consonant
            // that follows. Lengthening the vowel instead sings マッテ as
            // "ma-a-te".
            codes.append(kClosureCode);
        } else if (codes.size() == first) {
            codes.append("N  ");
        } else {
            codes.append(
                ExtensionCode(std::string_view(codes).substr(codes.size() - kMoraCodeLength)));
        }
        kana.remove_prefix(static_cast<size_t>(entry->kanaBytes));
        afterSmallTsu = smallTsu;
    }
    const size_t count = (codes.size() - first) / kMoraCodeLength;
    // For ノッテ with -1, lastAt starts at 6; the code at 3 is the closure, so lastAt drops to 3 and
    // the result is "n O" "O  " "Q  " "t E". Requiring three codes for that step keeps the code
    // being held inside what this call appended.
    if (extensionCount < 0 && count >= 2) {
        size_t lastAt = codes.size() - kMoraCodeLength;
        // A closure before the last mora stays next to its consonant: the
        // mora before the closure is the one held.
        if (count >= 3 && std::string_view(codes).substr(lastAt - kMoraCodeLength,
                                                         kMoraCodeLength) == kClosureCode)
            lastAt -= kMoraCodeLength;
        const std::string extension =
            ExtensionCode(std::string_view(codes).substr(lastAt - kMoraCodeLength));
        std::string inserted;
        for (long long k = -static_cast<long long>(extensionCount); k > 0; --k)
            inserted += extension;
        codes.insert(lastAt, inserted);
    }
    return complete;
}

std::string PhraseLyricCodes(std::string_view lyricField, int extensionCount, int firstMoraCount,
                             int secondMoraCount) {
    const int moraCount = firstMoraCount + secondMoraCount;
    if (moraCount <= 0) return {};
    std::string codes;
    // The return value is dropped on purpose of padding: a lyric that stops at an unknown
    // character keeps the codes before it and is filled up below.
    ConvertLyricToCodes(codes, lyricField, extensionCount);
    const size_t wanted = static_cast<size_t>(moraCount) * kMoraCodeLength;
    if (codes.empty() && wanted > 0) codes = "N  ";
    while (codes.size() < wanted)
        codes += ExtensionCode(std::string_view(codes).substr(codes.size() - kMoraCodeLength));
    codes.resize(wanted);
    // Cut after a closure, the phrase would end on a consonant it never
    // sings: the small tsu then lengthens the mora before it, as at the end
    // of a text.
    if (std::string_view(codes).substr(wanted - kMoraCodeLength) == kClosureCode) {
        // ノッテ cut to two moras leaves "n O" "Q  " and becomes "n O" "O  "; ッテ cut to one has no
        // earlier code and becomes "N  ".
        const std::string extension = wanted > kMoraCodeLength
                                          ? ExtensionCode(std::string_view(codes).substr(
                                                wanted - 2 * kMoraCodeLength, kMoraCodeLength))
                                          : std::string("N  ");
        codes.replace(wanted - kMoraCodeLength, kMoraCodeLength, extension);
    }
    return codes;
}

}  // namespace tovi
