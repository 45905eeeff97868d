// The engine object behind the VoiceEngine handle, and its parameters.
//
// Threads: one thread at a time builds sequences, starts and reads an
// engine; VoiceEngineSetParameter may come from any thread and only touches
// `parameters`, which guards itself with its mutex.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/synthesis_core.h"
#include "engine/voice_dictionary.h"

namespace tovi {

class CommandStream;
class WaveRenderer;

class EngineParameters {
  public:
    static constexpr int kSettingCount = 7;
    static constexpr int kLevelSetting = 5;     // volume level 0..9
    static constexpr int kEmphasisSetting = 6;  // stays 0
    static constexpr int32_t kDefaultLevel = 7;
    static constexpr int32_t kMaxLevel = 9;

    // Sets the defaults for the dictionary's voice mode (1 or 2); false for
    // any other mode.
    bool Build(uint8_t voiceMode);
    // Stores the level in the working copy and copies all settings to the
    // shadow copy; false (nothing changed) outside 0..9.
    bool SetLevel(int32_t level);
    int32_t Level() const;
    std::array<int32_t, kSettingCount> Working() const;
    std::array<int32_t, kSettingCount> Shadow() const;

  private:
    mutable std::mutex mutex_;
    std::array<int32_t, kSettingCount> working_{};  // guarded by mutex_
    std::array<int32_t, kSettingCount> shadow_{};   // guarded by mutex_
};

class VoiceEngine {
  public:
    VoiceEngine() = default;
    VoiceEngine(const VoiceEngine&) = delete;
    VoiceEngine& operator=(const VoiceEngine&) = delete;
    virtual ~VoiceEngine();

    int32_t sampleWidth = 16;  // bits per output sample: 16 (linear) or 8 (mu-law)
    VoiceDictionary dictionary;
    // The output stage (engine/engine_output.cpp) builds the command stream
    // and the renderer at the first VoiceEngineStart, each with its own
    // deleter, so the engine object frees them without their definitions,
    // and points core.commandStream at the stream before core.Synthesize.
    std::unique_ptr<CommandStream, void (*)(CommandStream*)> commandStream{nullptr, nullptr};
    SynthesisCore core;
    std::unique_ptr<WaveRenderer, void (*)(WaveRenderer*)> renderer{nullptr, nullptr};
    bool active = false;       // a sequence is being rendered and may yield more samples
    int32_t commandBytes = 0;  // size of the current sequence's commands
    EngineParameters parameters;
    const uint8_t* outputPosition = nullptr;  // rendered bytes not yet handed out
    int32_t pendingBytes = 0;
};

}  // namespace tovi
