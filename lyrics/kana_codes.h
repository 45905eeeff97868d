// Katakana to mora codes: the table that lyric conversion walks.
//
// A mora code is three ASCII characters: the consonant in the first one or
// two, the vowel last ("k A", "kYA"); codes without a consonant put the
// vowel first and two blanks behind it ("A  ", "N  ").
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tovi {

struct KanaCodeEntry {
    const char* kana;  // Shift-JIS bytes of one or two full-width katakana
    int kanaBytes;     // 2 or 4
    const char* code;  // three characters, or nullptr for the marks that
                       // lengthen the previous mora (long vowel mark, small tsu)
};

inline constexpr size_t kKanaCodeCount = 161;
inline constexpr size_t kMoraCodeLength = 3;

// Two-kana entries first, so that a combination such as "kYA" wins over
// its first kana. Katakana only: hiragana, punctuation, blanks and ASCII
// have no entry.
extern const std::array<KanaCodeEntry, kKanaCodeCount> KanaCodeTable;

// The first entry whose kana bytes begin `text`, or nullptr.
const KanaCodeEntry* MatchKana(std::string_view text);

}  // namespace tovi
