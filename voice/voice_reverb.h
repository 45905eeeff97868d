// The voice's finish after the echo: its level in the mix and a short,
// natural room around it (libsox's reverb), which a setting can turn off.
// It works on the 16-bit stream itself, so live playback and the offline
// render hear the same voice.
//
// Threads: one caller at a time (the thread reading the voice stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct sox_effect_t;

namespace tovi {

// The song's voice in the performance: a few dB up from the engine's level,
// calibrated with the accompaniment's gain (synth_port.h).
inline constexpr double kSongVoiceLevelDb = 5.05;

struct VoiceFinish {
    double levelDb = 0.0;  // applied before the reverb
    bool reverb = false;
};

// The voice ends in the song's ending silence, so the room rings out inside
// the stream and the stream keeps its length.
class VoiceReverb {
  public:
    // When libsox's reverb cannot be set up the voice keeps its level, dry.
    static std::unique_ptr<VoiceReverb> Create(int sampleRateHz, const VoiceFinish& finish);
    ~VoiceReverb();
    VoiceReverb(const VoiceReverb&) = delete;
    VoiceReverb& operator=(const VoiceReverb&) = delete;

    // Mono samples, in place.
    void Process(int16_t* samples, size_t count);
    // Back to an empty room, for the stream's next start.
    bool Reset();

  private:
    VoiceReverb(int sampleRateHz, double levelDb, bool reverb);
    bool Start();
    void Stop();

    int sampleRateHz_;
    float gain_;
    bool reverb_;
    sox_effect_t* effect_ = nullptr;
};

}  // namespace tovi
