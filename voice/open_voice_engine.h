// Opening the voice engine the way a song sings: on a dictionary (the
// programs pass the one the "WaveDic" setting names, by default
// data/dic/pelund006b.vsd), for 16-bit output, at volume level 8.
#pragma once

#include <string>

#include "engine/voice_engine.h"

namespace tovi {

inline constexpr int kSongVoiceLevel = 8;

// The engine, owned by the caller (VoiceEngineClose), or null when the
// dictionary is missing or not valid; `error` then gets the engine's code.
VoiceEngine* OpenVoiceEngineAt(const std::string& dictionaryPath, int32_t* error = nullptr);

}  // namespace tovi
