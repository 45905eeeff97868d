// Chord names as the kit writes them ("Am", "E7", "F", "G7", "Dm7"): the
// root and the chord tones, for pattern expansion and the musical check.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovi::kit {

struct ChordTones {
    int rootClass = 0;  // pitch class of the root, C = 0
    int third = 4;      // semitones above the root
    int fifth = 7;
    std::optional<int> seventh;  // none for a triad
    // Pitch classes of every chord tone.
    std::vector<int> Classes() const;
    bool Contains(int key) const;
};

// None when the name is not a chord name this kit understands: a root
// letter, an optional "#" or "b", then one of "", "m", "7", "m7", "maj7",
// "6", "m6", "dim", "aug", "sus4", "7sus4".
std::optional<ChordTones> ParseChordName(const std::string& name);

// Pitch classes of the kit's reference scale: A minor without its 4th and
// 7th degrees (A B C E F), with the major pentatonic of its relative major
// (C D E G A) that the build-up lines borrow.
bool InKitScale(int key);

}  // namespace tovi::kit
