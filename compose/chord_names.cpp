/*
 * Parses chord names into pitch classes and tells whether a key belongs to a chord or to the kit's
 * scale. ParseChordName starts from a major triad and changes the intervals its suffix calls for;
 * membership is then tested modulo 12, so octaves do not count.
 */
#include "compose/chord_names.h"

#include <algorithm>

namespace tovi::kit {

std::vector<int> ChordTones::Classes() const {
    // Am has root 9, third 3 and fifth 7, which gives 9, 0 and 4: A, C, E.
    std::vector<int> classes{rootClass, (rootClass + third) % 12, (rootClass + fifth) % 12};
    if (seventh) classes.push_back((rootClass + *seventh) % 12);
    return classes;
}

bool ChordTones::Contains(int key) const {
    const auto classes = Classes();
    // The remainder of a negative key is negative in C++; adding 12 brings -1 to 11.
    return std::find(classes.begin(), classes.end(), ((key % 12) + 12) % 12) != classes.end();
}

std::optional<ChordTones> ParseChordName(const std::string& name) {
    static const int kLetterClass[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    if (name.empty() || name[0] < 'A' || name[0] > 'G') return std::nullopt;
    ChordTones tones;
    tones.rootClass = kLetterClass[name[0] - 'A'];
    size_t at = 1;
    if (at < name.size() && (name[at] == '#' || name[at] == 'b')) {
        // A flat adds 11 instead of subtracting 1, so Cb becomes 11 and not -1.
        tones.rootClass = (tones.rootClass + (name[at] == '#' ? 1 : 11)) % 12;
        ++at;
    }
    const std::string quality = name.substr(at);
    // No suffix leaves the major triad. The comparisons take the whole suffix, so "M7" or "m7b5"
    // is refused.
    if (quality.empty()) {
    } else if (quality == "m") {
        tones.third = 3;
    } else if (quality == "7") {
        tones.seventh = 10;
    } else if (quality == "m7") {
        tones.third = 3;
        tones.seventh = 10;
    } else if (quality == "maj7") {
        tones.seventh = 11;
    } else if (quality == "6") {
        // A sixth is kept in the seventh field: C6 gives 0, 4, 7, 9.
        tones.seventh = 9;
    } else if (quality == "m6") {
        tones.third = 3;
        tones.seventh = 9;
    } else if (quality == "dim") {
        tones.third = 3;
        tones.fifth = 6;
    } else if (quality == "aug") {
        tones.fifth = 8;
    } else if (quality == "sus4") {
        tones.third = 5;
    } else if (quality == "7sus4") {
        tones.third = 5;
        tones.seventh = 10;
    } else {
        return std::nullopt;
    }
    return tones;
}

bool InKitScale(int key) {
    switch (((key % 12) + 12) % 12) {
        case 9:
        case 11:
        case 0:
        case 2:
        case 4:
        case 5:
        case 7:
            return true;
        default:
            return false;
    }
}

}  // namespace tovi::kit
