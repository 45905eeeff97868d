// Where a mora's phonemes sit against its marker: a singer starts the
// consonant before the beat, so that the vowel, which carries the pitch and
// the rhythm, starts on it.
//
// Time is in frames of 8 ms.
#pragma once

#include <vector>

#include "lyrics/phoneme_info.h"

namespace tovi {

// Moves the consonant of `phonemes` (a consonant and its vowel, as
// CPhonemeInfo cuts them) before the mora's first frame, up to its own
// length. The frames come from the pause between `previous` and the
// consonant first (a breath of two frames stays), then from the end of the
// last phoneme of `previous` (the phonemes of the mora before, already moved;
// a vowel keeps at least two frames and a quarter of itself). Without
// `previous` (the first mora, or one after a rest) they come from the
// silence before the mora, at most `silenceFrames`. Whatever the consonant
// cannot take stays after the marker. The vowel keeps the mora's end, so the
// mora's frames only shift between its two phonemes and the one before.
// Returns the frames taken from the silence. Other moras are left alone.
int MoveConsonantBeforeBeat(std::vector<CPhn>& phonemes, std::vector<CPhn>* previous,
                            int silenceFrames);

}  // namespace tovi
