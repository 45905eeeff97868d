// Our own source-filter singer: records one unit of the recording script
// around a nominal pitch, with its phoneme boundaries and pitch marks known
// exactly.
//
// The voice is a train of Liljencrants-Fant glottal pulses whose periods and
// amplitudes vary a little from one to the next and drift slowly, with
// breath noise mixed into the voicing, through a cascade of formant
// resonators whose targets move between phonemes (plus a parallel branch
// above 5 kHz), a nasal pole-zero pair for m, n and N, fricative noise
// through band-pass filters, closures and bright bursts for plosives, and a
// voice bar for voiced plosives. It runs at `oversample` times the output
// rate and is brought down with soxr, so every glottal epoch falls
// on a whole output sample: the "W" marks are the true epochs, not
// estimates. Every random draw comes from `seed`.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/result.h"
#include "tools/vsdbuild/vsd_writer.h"

namespace tovi::vsd {

struct SingerOptions {
    uint32_t outputRateHz = 16000;
    uint32_t oversample = 4;      // internal rate = outputRateHz * oversample
    uint32_t periodSamples = 97;  // nominal, at the output rate: 164.9 Hz at 16000 Hz
    // Linear gain from the singer's internal level to 16-bit samples; 0 asks
    // for the gain that gives a sustained "A" the RMS of `vowelARms`.
    double gain = 0;
    double vowelARms = 2470;
    uint32_t seed = 1;  // of the noise, jitter and drift; the same seed, the same unit
};

// Duration of each phoneme as recorded, in ms, given what follows it.
uint32_t RecordedDurationMs(uint8_t id, uint8_t next, bool edgePause);

// Sings one unit (phoneme IDs, a pause at each end) into its samples and
// entries: boundaries, pitch marks and measured amplitudes.
Result<UnitDescription> SingUnit(const std::vector<uint8_t>& phonemes,
                                 const SingerOptions& options);

// The gain that SingerOptions::gain = 0 stands for.
double CalibrateGain(const SingerOptions& options);

}  // namespace tovi::vsd
