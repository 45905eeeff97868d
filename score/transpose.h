// Transposition of note numbers for generated scores.
#pragma once

#include <cstdint>

namespace tovi {

inline constexpr uint8_t kPercussionChannel = 9;

// `key` moved by `semitones`, folded back by whole octaves into 0..127.
// A wrapped byte would be no MIDI note at all, and clamping would put the
// note out of the song's key; an octave keeps it in harmony with the rest.
inline uint8_t TransposeNote(uint8_t key, int semitones) {
    int note = static_cast<int>(key) + semitones;
    if (note > 127) note -= ((note - 127 + 11) / 12) * 12;
    if (note < 0) note += ((-note + 11) / 12) * 12;
    return static_cast<uint8_t>(note);
}

}  // namespace tovi
