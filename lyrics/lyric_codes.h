// Lyric texts to mora code strings, and the tokenizer that lyric and song
// texts share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovi {

// A text split into tokens at any of a set of separator characters. Two
// separators in a row give an empty token between them, and a text that
// ends in a separator gives a final empty token ("A  " at " " gives "A",
// "", ""); an empty text gives none.
class ParamString {
  public:
    virtual ~ParamString() = default;

    // Replaces the tokens with those of `text`. When the separators include
    // the full-width blank (Shift-JIS 0x81 0x40), every full-width blank in
    // the separators and in the text counts as one " " first; the text is
    // walked as Shift-JIS so that a trail byte 0x81 is never mistaken for
    // the first half of a blank.
    virtual void Parse(std::string_view text, std::string_view separators);
    virtual int GetCount() const { return static_cast<int>(tokens_.size()); }
    // The token's text, or nullptr when `index` is out of range.
    virtual const char* GetToken(int index) const;
    // The smallest position >= start where any separator occurs, or -1.
    virtual int FindSeparator(std::string_view text, int start, std::string_view separators) const;

    const std::vector<std::string>& Tokens() const { return tokens_; }

  private:
    std::vector<std::string> tokens_;
};

// The code that lengthens `previous`: a copy of it when its third character
// is a blank ("A  ", "N  "), otherwise its vowel followed by two blanks
// ("k A" gives "A  "). `previous` must hold three characters.
std::string ExtensionCode(std::string_view previous);

// The code of a geminate's closure: a small tsu before a mora that opens
// with a consonant. The voice engine sings it as a pause of the mora's
// length, which the consonant after it ends.
inline constexpr std::string_view kClosureCode = "Q  ";

// Appends the mora codes of `kana` (Shift-JIS katakana; conversion stops at
// the first zero byte or the end of the view) to `codes`. Returns false when
// it stopped at a character that has no code; what was converted stays.
//
// A small tsu before a kana whose mora opens with a consonant gives the
// closure code (ノッテ gives "n O" "Q  " "t E"); before a vowel, at the end of
// the text or doubled it lengthens the previous mora like the long vowel mark.
//
// A negative `extensionCount` -k inserts k extension codes of the
// second-to-last code before the last one ("k A" "s A" with -2 gives
// "k A" "A  " "A  " "s A"); when that code is a closure, of the code before
// it, inserted before the closure. With fewer than two codes there is
// nothing to extend and nothing is inserted.
bool ConvertLyricToCodes(std::string& codes, std::string_view kana, int extensionCount);

// The lyric codes of one phrase, exactly `firstMoraCount + secondMoraCount`
// codes long (none when that sum is 0 or negative): the converted lyric,
// padded with extensions of its last code or cut. A lyric that converts to
// nothing is padded with "N  ". `lyricField` is the record's whole field;
// bytes after its first zero byte are ignored.
std::string PhraseLyricCodes(std::string_view lyricField, int extensionCount, int firstMoraCount,
                             int secondMoraCount);

}  // namespace tovi
