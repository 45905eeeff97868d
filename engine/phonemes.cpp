/*
 * Maps phoneme names to IDs and back through one table whose index is the ID minus 54.
 */
#include "engine/phonemes.h"

#include <cstring>

namespace tovi {
namespace {

// The order must follow the PhonemeId enum: index 9 is "q", ID 63. Swapping two entries exchanges
// their IDs while the count asserted below still holds.
constexpr const char* kNames[] = {
    "Q", "A",  "I",  "U",  "E", "O",  "i",  "u",  "N",  "q",              // 54..63
    "r", "rY", "w",  "y",  "n", "nY", "m",  "mY", "x",  "xY", "z",  "j",  // 64..75
    "b", "bY", "d",  "dY", "g", "gY", "f",  "hY", "kY", "t",  "pY", "h",  // 76..87
    "s", "sH", "cH", "tS", "k", "p",  "QQ",                               // 88..94
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kPhQQ - kPhQ + 1);

}  // namespace

uint8_t PhonemeIdFromName(const char* name) {
    if (name == nullptr) return kPhUnknown;
    for (int i = 0; i <= kPhQQ - kPhQ; ++i) {
        if (std::strcmp(name, kNames[i]) == 0) return static_cast<uint8_t>(kPhQ + i);
    }
    return kPhUnknown;
}

const char* PhonemeName(int id) {
    return IsPhonemeId(id) ? kNames[id - kPhQ] : "?";
}

}  // namespace tovi
