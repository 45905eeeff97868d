// The engine's 41 phonemes: IDs 54..94 and the names phoneme sequences use
// for them (matched exactly, case matters).
#pragma once

#include <cstdint>

namespace tovi {

enum PhonemeId : uint8_t {
    kPhQ = 54,  // pause
    kPhA = 55,
    kPhI = 56,
    kPhU = 57,
    kPhE = 58,
    kPhO = 59,
    kPhSmallI = 60,
    kPhSmallU = 61,  // "i", "u"
    kPhN = 62,       // moraic nasal
    kPhq = 63,       // closure before a geminate consonant
    kPhR = 64,
    kPhRY = 65,
    kPhW = 66,
    kPhY = 67,
    kPhNn = 68,
    kPhNY = 69,
    kPhM = 70,
    kPhMY = 71,
    kPhX = 72,
    kPhXY = 73,
    kPhZ = 74,
    kPhJ = 75,
    kPhB = 76,
    kPhBY = 77,
    kPhD = 78,
    kPhDY = 79,
    kPhG = 80,
    kPhGY = 81,
    kPhF = 82,
    kPhHY = 83,
    kPhKY = 84,
    kPhT = 85,
    kPhPY = 86,
    kPhH = 87,
    kPhS = 88,
    kPhSH = 89,
    kPhCH = 90,
    kPhTS = 91,
    kPhK = 92,
    kPhP = 93,
    kPhQQ = 94,  // final pause
    kPhUnknown = 255,
};

inline constexpr bool IsPhonemeId(int id) {
    return id >= kPhQ && id <= kPhQQ;
}
inline constexpr bool IsPause(int id) {
    return id == kPhQ || id == kPhQQ;
}
inline constexpr bool IsVowel(int id) {
    return id >= kPhA && id <= kPhO;
}  // A I U E O
// Voiceless stops and affricates: a shared one is taken wholly from the later unit.
inline constexpr bool IsSharedWhole(int id) {
    return (id >= kPhKY && id <= kPhPY) || (id >= kPhCH && id <= kPhP);
}

// The ID for `name`, or kPhUnknown. `name` must be NUL-terminated.
uint8_t PhonemeIdFromName(const char* name);
// The name of a phoneme ID, or "?" for anything else.
const char* PhonemeName(int id);

}  // namespace tovi
