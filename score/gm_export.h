// The generated scores in a form that any General MIDI synthesiser, sequencer
// or karaoke player plays as we do.
//
// Our scores select instruments by the kit's program numbers (a collection
// file per number, see song/instrument_origins.h), which a General MIDI
// synthesiser reads as other instruments. The General MIDI form names, on
// every channel, the General MIDI program that the collection playing there
// was converted from, keeps the drums on channel 10, and adds the vocal
// melody as a track of its own carrying the lyrics, one lyric event per mora
// in UTF-8.
//
//   Result<GmScores> gm = MakeGmScores(scores, voiceShiftSemitones);
//   if (!gm) report(gm.error());
//   gm->accompaniment->SaveFile(...);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "midi/midi_data.h"
#include "record/instrument_origins.h"
#include "record/song_record.h"

namespace tovi {

class CSongScores;

inline constexpr uint8_t kGmDrumChannel = 9;     // "channel 10" as musicians count
inline constexpr uint8_t kGmMelodyProgram = 53;  // Voice Oohs

// For each of the kit's program numbers, the collection that plays it once
// the record's collections are loaded in order (a later file replacing an
// earlier one), or null where none does: a channel on that program is silent.
using GmProgramTable = std::array<const InstrumentOrigin*, 128>;
GmProgramTable GmProgramsOf(const USongData& record);

// A new track: `track` (an accompaniment, one track) for General MIDI. A
// General MIDI System On message comes first; every program change names the
// General MIDI program of the collection that plays the kit program, a
// channel that plays before any program change getting one for program 0 at
// its first note, as our synthesiser plays program 0 there; notes that our
// synthesiser leaves silent are left out; bank selects are dropped, since
// General MIDI has no banks and a GS or XG synthesiser would take our fine
// bank numbers for variations. Fails when a drum kit would play on another
// channel than 10, or a melodic instrument on channel 10.
Result<std::unique_ptr<CMIDITrack>> MakeGmAccompanimentTrack(const CMIDITrack& track,
                                                             const GmProgramTable& programs);

// The mora texts of a phrase in UTF-8, one per mora the voice sings in it
// (firstMoraCount + secondMoraCount), aligned as the lyric conversion aligns
// its codes: a mora lengthened by the extension count and the padding at the
// end have no text of their own (empty), and text past the phrase's last
// sung mora joins that mora, so the line always reads whole. The last text
// ends with a carriage return, the end of a line in a lyric event.
std::vector<std::string> PhraseMoraTexts(const UPhraseData& phrase);

struct GmMelodyOptions {
    uint8_t channel = 0;
    int shiftSemitones = 0;   // from the score's keys to the pitch the voice sings
    int32_t offsetTicks = 0;  // where the accompaniment plays the vocal score's tick 0
};

// A new track: the vocal score's melody on `options.channel` with the General
// MIDI program kGmMelodyProgram, and at each mora marker the lyric event of its
// mora (markers take the moras of the record's phrases in order, as the voice
// takes their codes).
std::unique_ptr<CMIDITrack> MakeGmMelodyTrack(const CMIDITrack& vocal, const USongData& record,
                                              const GmMelodyOptions& options);

// Format 1, division 480: the accompaniment, then the vocal melody (the same
// channel in both files); vocal: format 0, the tempo and the melody alone,
// timed as in the accompaniments, so that it can be laid beside either.
struct GmScores {
    std::unique_ptr<CMIDIData> accompaniment;
    std::unique_ptr<CMIDIData> guitar;
    std::unique_ptr<CMIDIData> vocal;
};

// From built scores. `voiceShiftSemitones`: where the voice sings relative
// to the vocal score's keys. Fails as MakeGmAccompanimentTrack does, or when
// no channel but 10 is left free for the melody.
Result<GmScores> MakeGmScores(const CSongScores& scores, int voiceShiftSemitones);

}  // namespace tovi
