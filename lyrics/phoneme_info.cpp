/*
 * Cuts a mora code into phonemes with frame ranges. The CPhonemeInfo constructor splits the code
 * at blanks, and ConsonantFrames sets the boundary from the note's length and the consonant's
 * table row, so the vowel starts on the frame where the consonant ends.
 */
#include "lyrics/phoneme_info.h"

#include <algorithm>
#include <cstring>

#include "lyrics/lyric_codes.h"

namespace tovi {

const std::array<ConsonantLength, 36> ConsonantLengthTable = {{
    {"b", 0.348f, 13, 66},   {"bY", 0.348f, 13, 66},  {"cH", 0.557f, 58, 160},
    {"d", 0.3f, 22, 53},     {"dY", 0.3f, 22, 53},    {"f", 0.366f, 43, 107},
    {"fY", 0.366f, 43, 107}, {"h", 0.366f, 43, 107},  {"hY", 0.366f, 43, 107},
    {"g", 0.296f, 18, 62},   {"gY", 0.296f, 18, 62},  {"gW", 0.296f, 18, 62},
    {"x", 0.296f, 18, 62},   {"j", 0.448f, 48, 93},   {"k", 0.51f, 19, 38},
    {"kY", 0.51f, 19, 38},   {"y", 0.27f, 27, 53},    {"zW", 0.438f, 43, 75},
    {"kW", 0.51f, 19, 38},   {"m", 0.396f, 30, 70},   {"mY", 0.396f, 30, 70},
    {"n", 0.34f, 26, 75},    {"nY", 0.34f, 26, 75},   {"p", 0.307f, 8, 80},
    {"pY", 0.307f, 8, 80},   {"r", 0.206f, 11, 22},   {"rY", 0.206f, 11, 22},
    {"s", 0.553f, 74, 106},  {"sH", 0.564f, 80, 126}, {"sY", 0.564f, 80, 126},
    {"t", 0.414f, 10, 64},   {"tS", 0.66f, 77, 114},  {"tY", 0.66f, 77, 114},
    {"w", 0.279f, 19, 50},   {"z", 0.438f, 43, 75},   {"zY", 0.438f, 43, 75},
}};

const ConsonantLength* FindConsonantLength(std::string_view name) {
    for (const ConsonantLength& row : ConsonantLengthTable)
        if (name == row.name) return &row;
    return nullptr;
}

// Works in milliseconds and rounds down to whole frames last. An "s" in a 20-frame note gets 20 *
// 0.553 * 8 = 88 ms, or 11 frames; in a 10-frame note 44 ms is raised to 74, or 9 frames.
int ConsonantFrames(std::string_view consonant, int noteFrames) {
    const ConsonantLength* row = FindConsonantLength(consonant);
    if (!row) return 0;
    const auto lengthMs = static_cast<int>(static_cast<float>(noteFrames) * row->ratio * 8.0f);
    if (lengthMs <= row->minMs) return row->minMs / kMsPerFrame;
    return std::min(lengthMs, row->maxMs) / kMsPerFrame;
}

CPhonemeInfo::CPhonemeInfo(std::string_view code, int startFrame, int endFrame)
    : startFrame(startFrame), endFrame(endFrame) {
    ParamString parts;
    parts.Parse(code, " ");
    if (parts.GetCount() == 0) return;
    const std::string& first = parts.Tokens()[0];
    // A code of blanks only names nothing to sing.
    if (first.empty()) return;
    // Case matters here: "N  " is a phoneme of its own, while "n O" opens with a consonant, and
    // the table's consonant names all start in lower case.
    if (std::strchr("AIUEOQN", first[0])) {
        phonemes.emplace_back(first, startFrame, endFrame);
        return;
    }
    std::string consonant;
    std::string vowel;
    if (parts.GetCount() < 2) {
        // A two-letter consonant leaves no blank to split at: "kYA" arrives as one token and is
        // cut into "kY" and "A".
        consonant = first.substr(0, 2);
        vowel = first.size() > 2 ? first.substr(2, 1) : std::string();
    } else {
        consonant = first;
        vowel = parts.Tokens()[1];
    }
    // A consonant outside the table gets 0 frames but is still listed, and the vowel then spans
    // the whole note.
    const int consonantFrames = ConsonantFrames(consonant, endFrame - startFrame);
    phonemes.emplace_back(consonant, startFrame, startFrame + consonantFrames);
    phonemes.emplace_back(vowel, startFrame + consonantFrames, endFrame);
}

}  // namespace tovi
