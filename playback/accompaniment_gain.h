// The synthesiser's gain for a song's accompaniment, the same in live
// playback and the offline render: the song's base gain
// (synth::AccompanimentGain) corrected by how loud its arrangement plays.
//
// The kit's arrangements differ by more than 2 dB under the voice, mostly
// in their chord part: one chord set plucks its arpeggio at velocity 70,
// the other plays held chords near 59. The score tells: every note's attack
// carries energy by the synthesiser's velocity curve ((v / 127)^4 in power
// for the DLS collections), and the notes a second of the arrangement
// strikes under the voice say how dense and how hard it plays.
#pragma once

namespace tovi {

class CMIDIData;

// The arrangement's attack energy: 10 log10 of the notes' (v / 127)^4 per
// second from its first note to the end of its last, the drums (channel 9)
// and the counter-lines in the voice's rests (channel 11) left out;
// -HUGE_VAL when it has no notes.
double ArrangementEnergyDb(const CMIDIData& score);

// The correction (dB) that brings the arrangement's loudness to the one
// the base gain was set for: 0.6 dB down for each dB of attack energy above
// the kit's typical arrangement (its level grows more slowly than its
// attacks: some of their energy is the sound of notes already held),
// at most 3 dB either way; 0 for a score without notes.
double ArrangementCorrectionDb(const CMIDIData& score);

// `baseGain` with that correction; `baseGain` when there is no score.
double ArrangedAccompanimentGain(double baseGain, const CMIDIData* score);

}  // namespace tovi
