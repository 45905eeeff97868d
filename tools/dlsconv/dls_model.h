// An in-memory DLS Level 2 collection as the converter builds it, and the
// connection-block constants of the articulation it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovi::dlsconv {

// Connection sources.
inline constexpr uint16_t kSrcNone = 0x0000;
inline constexpr uint16_t kSrcLfo = 0x0001;
inline constexpr uint16_t kSrcKeyNumber = 0x0003;
inline constexpr uint16_t kSrcEg2 = 0x0005;
inline constexpr uint16_t kSrcVibrato = 0x0009;

// Connection destinations.
inline constexpr uint16_t kDstGain = 0x0001;
inline constexpr uint16_t kDstPitch = 0x0003;
inline constexpr uint16_t kDstPan = 0x0004;
inline constexpr uint16_t kDstChorus = 0x0080;
inline constexpr uint16_t kDstReverb = 0x0081;
inline constexpr uint16_t kDstLfoFrequency = 0x0104;
inline constexpr uint16_t kDstLfoStartDelay = 0x0105;
inline constexpr uint16_t kDstVibFrequency = 0x0114;
inline constexpr uint16_t kDstVibStartDelay = 0x0115;
inline constexpr uint16_t kDstEg1AttackTime = 0x0206;
inline constexpr uint16_t kDstEg1DecayTime = 0x0207;
inline constexpr uint16_t kDstEg1ReleaseTime = 0x0209;
inline constexpr uint16_t kDstEg1SustainLevel = 0x020A;
inline constexpr uint16_t kDstEg1DelayTime = 0x020B;
inline constexpr uint16_t kDstEg1HoldTime = 0x020C;
inline constexpr uint16_t kDstEg2AttackTime = 0x030A;
inline constexpr uint16_t kDstEg2DecayTime = 0x030B;
inline constexpr uint16_t kDstEg2ReleaseTime = 0x030D;
inline constexpr uint16_t kDstEg2SustainLevel = 0x030E;
inline constexpr uint16_t kDstEg2DelayTime = 0x030F;
inline constexpr uint16_t kDstEg2HoldTime = 0x0310;
inline constexpr uint16_t kDstFilterCutoff = 0x0500;
inline constexpr uint16_t kDstFilterQ = 0x0501;

inline constexpr uint32_t kBankDrumFlag = 0x80000000u;
inline constexpr uint32_t kLoopForward = 0;
inline constexpr uint32_t kLoopRelease = 1;  // loops until the note is released, then plays on

// lScale values are 16.16 fixed point in the destination's unit: cents,
// time cents, 0.1 % or centibels.
struct DlsConnection {
    uint16_t source = kSrcNone;
    uint16_t control = kSrcNone;
    uint16_t destination = 0;
    uint16_t transform = 0;
    int32_t scale = 0;
};

struct DlsLoop {
    uint32_t type = kLoopForward;
    uint32_t startFrame = 0;  // from the wave's first frame
    uint32_t lengthFrames = 0;
};

struct DlsRegion {
    uint8_t keyLow = 0, keyHigh = 127;
    uint8_t velLow = 0, velHigh = 127;
    uint16_t keyGroup = 0;  // exclusive class: a new note cuts the group's others
    uint16_t unityNote = 60;
    int16_t fineTuneCents = 0;
    int32_t gain = 0;  // 16.16 centibels; negative attenuates
    std::optional<DlsLoop> loop;
    uint32_t waveIndex = 0;
    std::vector<DlsConnection> connections;
};

struct DlsInstrument {
    std::string name;
    uint32_t bank = 0;  // MSB << 8 | LSB, with kBankDrumFlag for drum kits
    uint32_t program = 0;
    std::vector<DlsRegion> regions;
};

struct DlsWave {
    std::string name;
    uint32_t sampleRate = 44100;
    uint16_t unityNote = 60;
    int16_t fineTuneCents = 0;
    std::optional<DlsLoop> loop;
    std::vector<int16_t> frames;  // 16-bit mono
};

struct DlsCollection {
    std::string name;
    std::string comment;
    std::vector<DlsInstrument> instruments;
    std::vector<DlsWave> waves;
};

// The collection as a RIFF "DLS " file.
std::vector<uint8_t> WriteDls(const DlsCollection& collection);

}  // namespace tovi::dlsconv
