/*
 * Sorts lyric tokens into phrase shapes and fills a verse's phrase array from a text split at
 * blanks.
 */
#include "record/phrase.h"

#include "lyrics/lyric_codes.h"

namespace tovi {

int ClassifyPhraseShape(std::string_view token) {
    if (token.find("4/3") != std::string_view::npos) return kShape4_3;
    if (token.find("3/4") != std::string_view::npos) return kShape3_4;
    if (token.find("4/4") != std::string_view::npos) return kShape4_4;
    // A bare 5 is looked for last, so "4/4+5" is still kShape4_4.
    if (token.find('5') != std::string_view::npos) return kShape5;
    return kShape4_3;
}

bool CPhraseArray::Parse(std::string_view text) {
    ParamString tokens;
    tokens.Parse(text, " ");
    for (const std::string& token : tokens.Tokens())
        if (!token.empty()) Add(new CPhrase(token));
    return true;
}

}  // namespace tovi
