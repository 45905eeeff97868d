// Reads a DLS (Level 1 or 2) collection into what the synthesiser plays:
// instruments with their regions, each region's articulation already turned
// into SoundFont 2 generator values (FluidSynth's voice parameters), and the
// wave pool as where each wave lies in the bytes. The frames themselves are
// decoded (to 16-bit mono PCM) only for the waves a caller keeps, straight
// into the buffer it plays them from, so a collection's samples are never
// held twice.
//
// The bytes come from files on disk, so every size and offset is checked;
// a damaged collection is refused with a reason, never read past its end.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace tovi::synth {

inline constexpr int kVoiceGenCount = 63;  // FluidSynth's GEN_LAST for 2.3

struct VoiceGens {
    std::array<float, kVoiceGenCount> value{};
    std::bitset<kVoiceGenCount> set;
    void Set(int gen, float v) {
        value[static_cast<size_t>(gen)] = v;
        set.set(static_cast<size_t>(gen));
    }
    // The generator's value, or `fallback` where it is not set.
    double Or(int gen, double fallback) const {
        const auto g = static_cast<size_t>(gen);
        return set.test(g) ? double{value[g]} : fallback;
    }
};

// A connection with a real-time source (velocity, a controller, pressure,
// the wheel) or a curve, as a FluidSynth modulator: sources with their
// fluid_mod_flags, the generator it drives and the amount in its unit.
struct VoiceMod {
    int source1 = 0, flags1 = 0;
    int source2 = 0, flags2 = 0;
    int destination = 0;
    double amount = 0;
};

struct DlsPlayRegion {
    uint8_t keyLow = 0, keyHigh = 127;
    uint8_t velLow = 0, velHigh = 127;
    uint32_t wave = 0;
    VoiceGens gens;
    std::vector<VoiceMod> mods;
};

struct DlsPlayInstrument {
    std::string name;
    uint32_t bank = 0;  // as stored, drum flag included
    uint32_t program = 0;
    std::vector<DlsPlayRegion> regions;
};

struct DlsPlayWave {
    uint32_t sampleRate = 44100;
    uint8_t unityNote = 60;
    int16_t fineTuneCents = 0;
    uint32_t loopStartFrame = 0;  // the wave's own loop, or the whole wave;
    uint32_t loopEndFrame = 0;    // regions' loops are offsets from it
    uint32_t frameCount = 0;
    // Where the frames lie in the collection's bytes (for DecodeDlsWave).
    size_t dataOffset = 0;
    uint32_t frameBytes = 2;
    uint16_t bitsPerSample = 16;
};

struct DlsPlayCollection {
    std::string name;
    std::vector<DlsPlayInstrument> instruments;
    std::vector<DlsPlayWave> waves;
};

Result<DlsPlayCollection> ReadDls(std::span<const uint8_t> bytes);

// Writes a wave's frameCount frames (its first channel, as 16-bit PCM) to
// `out`; `bytes` are the ones ReadDls read the wave from.
void DecodeDlsWave(std::span<const uint8_t> bytes, const DlsPlayWave& wave, int16_t* out);

}  // namespace tovi::synth
