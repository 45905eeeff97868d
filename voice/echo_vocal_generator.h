// The song's voice: the vocal generator's stream through a 32-ms feedback
// echo, in blocks of one second, with the echo left to ring out once after
// the last block.
//
// Threads: as the vocal generator; the buffers are used by the wave output
// thread only.
#pragma once

#include <memory>
#include <vector>

#include "voice/vocal_generator.h"
#include "voice/voice_reverb.h"

namespace tovi {

// The song voice's level against its melody: the engine lays one recorded
// period's energy into every period it sings, so a voice sings 0.25 dB
// louder for every semitone its melody lies higher. The song's level is set
// for a melody around key 80 (the mean over the notes' lengths; the sample
// songs lie between 76.8 and 83.8); a higher melody is brought down by as
// much and a lower one up, so every song's voice sits as high above its
// band. 0 without melody notes.
double MelodyLevelCorrectionDb(const CNoteInfoArray& notes);

class CEchoVocalGenerator : public CVocalGenerator {
  public:
    static constexpr double kSongEchoDelayMs = 32.0;

    CEchoVocalGenerator(VoiceEngine* engine, double delayMs);

    bool Prepare(const VocalSongSource* song) override;
    bool StartVoice() override;
    bool Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) override;

    // Samples the echo adds after the last block: truncate(5 × delay) − 1.
    int TailSamples() const;
    // The voice's level and room after the echo, from the next start on; a
    // level other than 0 is corrected by MelodyLevelCorrectionDb of the song.
    void SetVoiceFinish(const VoiceFinish& finish);

  private:
    double delayMs_;
    int32_t consumedBytes_ = 0;
    int32_t producedBytes_ = 0;
    int32_t blockBytes_ = 0;
    int32_t stateBytes_ = 0;
    std::vector<uint8_t> outputBlock_;
    std::vector<uint8_t> inputBlock_;
    std::vector<uint8_t> echoState_;
    VoiceFinish finish_;
    std::unique_ptr<VoiceReverb> reverb_;
};

}  // namespace tovi
