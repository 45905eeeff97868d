/*
 * Opens the engine and sets its level in one step, so callers get either a ready engine or null.
 */
#include "voice/open_voice_engine.h"

namespace tovi {

VoiceEngine* OpenVoiceEngineAt(const std::string& dictionaryPath, int32_t* error) {
    int32_t code = 0;
    VoiceEngine* engine = VoiceEngineOpen(dictionaryPath.c_str(), 0x8000, 1, &code, 0);
    if (error) *error = code;
    // Closed here on failure, since the caller receives no pointer to close.
    if (engine && VoiceEngineSetParameter(engine, kSongVoiceLevel) != kVoiceOk) {
        VoiceEngineClose(engine);
        if (error) *error = kVoiceFailure;
        return nullptr;
    }
    return engine;
}

}  // namespace tovi
