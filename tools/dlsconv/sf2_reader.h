// Reads the parts of a SoundFont 2 file that the DLS converter needs: the
// preset, instrument and sample headers with their zones' generators, and
// the 16-bit sample pool. The file is mapped read-only; the sample pool
// points into the mapping, so the reader must outlive every use of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovi::dlsconv {

// SoundFont 2 generator numbers used by the converter.
enum Sf2Gen : uint16_t {
    kGenStartAddrsOffset = 0,
    kGenEndAddrsOffset = 1,
    kGenStartloopAddrsOffset = 2,
    kGenEndloopAddrsOffset = 3,
    kGenStartAddrsCoarseOffset = 4,
    kGenModLfoToPitch = 5,
    kGenVibLfoToPitch = 6,
    kGenModEnvToPitch = 7,
    kGenInitialFilterFc = 8,
    kGenInitialFilterQ = 9,
    kGenModLfoToFilterFc = 10,
    kGenModEnvToFilterFc = 11,
    kGenEndAddrsCoarseOffset = 12,
    kGenModLfoToVolume = 13,
    kGenChorusEffectsSend = 15,
    kGenReverbEffectsSend = 16,
    kGenPan = 17,
    kGenDelayModLfo = 21,
    kGenFreqModLfo = 22,
    kGenDelayVibLfo = 23,
    kGenFreqVibLfo = 24,
    kGenDelayModEnv = 25,
    kGenAttackModEnv = 26,
    kGenHoldModEnv = 27,
    kGenDecayModEnv = 28,
    kGenSustainModEnv = 29,
    kGenReleaseModEnv = 30,
    kGenKeynumToModEnvHold = 31,
    kGenKeynumToModEnvDecay = 32,
    kGenDelayVolEnv = 33,
    kGenAttackVolEnv = 34,
    kGenHoldVolEnv = 35,
    kGenDecayVolEnv = 36,
    kGenSustainVolEnv = 37,
    kGenReleaseVolEnv = 38,
    kGenKeynumToVolEnvHold = 39,
    kGenKeynumToVolEnvDecay = 40,
    kGenInstrument = 41,
    kGenKeyRange = 43,
    kGenVelRange = 44,
    kGenStartloopAddrsCoarseOffset = 45,
    kGenKeynum = 46,
    kGenVelocity = 47,
    kGenInitialAttenuation = 48,
    kGenEndloopAddrsCoarseOffset = 50,
    kGenCoarseTune = 51,
    kGenFineTune = 52,
    kGenSampleId = 53,
    kGenSampleModes = 54,
    kGenScaleTuning = 56,
    kGenExclusiveClass = 57,
    kGenOverridingRootKey = 58,
    kGenCount = 61,
};

// A modulator as stored: source and amount-source operators (controller,
// curve, polarity, direction bits), destination generator, amount.
struct Sf2Modulator {
    uint16_t source = 0;
    uint16_t destination = 0;
    int16_t amount = 0;
    uint16_t amountSource = 0;
    uint16_t transform = 0;

    bool SameAs(const Sf2Modulator& o) const {
        return source == o.source && destination == o.destination &&
               amountSource == o.amountSource && transform == o.transform;
    }
};

// One zone's generators; `set` marks the ones the zone gives explicitly.
struct Sf2Zone {
    std::vector<Sf2Modulator> modulators;
    std::array<int16_t, kGenCount> amount{};
    std::array<bool, kGenCount> set{};

    bool Has(uint16_t gen) const { return gen < kGenCount && set[gen]; }
    int Get(uint16_t gen) const { return amount[gen]; }
    uint8_t RangeLow(uint16_t gen) const {
        return set[gen] ? static_cast<uint8_t>(amount[gen] & 0xFF) : 0;
    }
    uint8_t RangeHigh(uint16_t gen) const {
        return set[gen] ? static_cast<uint8_t>((amount[gen] >> 8) & 0xFF) : 127;
    }
};

struct Sf2Preset {
    std::string name;
    uint16_t program = 0;
    uint16_t bank = 0;
    bool hasGlobal = false;
    Sf2Zone global;              // meaningful when hasGlobal
    std::vector<Sf2Zone> zones;  // each names an instrument
};

struct Sf2Instrument {
    std::string name;
    bool hasGlobal = false;
    Sf2Zone global;
    std::vector<Sf2Zone> zones;  // each names a sample
};

struct Sf2Sample {
    std::string name;
    uint32_t startFrame = 0;      // index into the sample pool
    uint32_t endFrame = 0;        // one past the last sample
    uint32_t loopStartFrame = 0;  // absolute pool indices
    uint32_t loopEndFrame = 0;
    uint32_t sampleRate = 44100;
    uint8_t originalKey = 60;
    int8_t pitchCorrectionCents = 0;
    uint16_t type = 1;  // 1 mono, 2 right, 4 left, 8 linked; 0x8000 ROM
};

class Sf2File {
  public:
    Sf2File() = default;
    Sf2File(const Sf2File&) = delete;
    Sf2File& operator=(const Sf2File&) = delete;
    ~Sf2File();

    // Maps and parses the file; on failure returns false and sets *error.
    bool Open(const std::string& path, std::string* error);

    const std::vector<Sf2Preset>& presets() const { return presets_; }
    const std::vector<Sf2Instrument>& instruments() const { return instruments_; }
    const std::vector<Sf2Sample>& samples() const { return samples_; }
    std::span<const int16_t> pool() const { return pool_; }

    // The preset with this bank and program, or nullptr.
    const Sf2Preset* FindPreset(uint16_t bank, uint16_t program) const;

  private:
    bool Parse(std::string* error);

    const uint8_t* map_ = nullptr;
    size_t mapBytes_ = 0;
    std::span<const int16_t> pool_;
    std::vector<Sf2Preset> presets_;
    std::vector<Sf2Instrument> instruments_;
    std::vector<Sf2Sample> samples_;
};

}  // namespace tovi::dlsconv
