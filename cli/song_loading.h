// Loading a song for a command the way the viewer does: the voice engine on
// the installation's dictionary, then the whole load (which blanks and
// rewrites a file that still carries personal data, as playback would).
#pragma once

#include <memory>
#include <string>

#include "engine/voice_engine.h"
#include "song/song_object.h"

namespace cli {

struct EngineCloser {
    void operator()(tovi::VoiceEngine* engine) const {
        if (engine) tovi::VoiceEngineClose(engine);
    }
};

struct LoadedSong {
    // Declared first, destroyed last: the song's sequences go before the engine.
    std::unique_ptr<tovi::VoiceEngine, EngineCloser> engine;
    std::unique_ptr<tovi::CUSongDataX> song;
};

// Throws CommandError naming what failed: the dictionary, or the stage of
// the load (file, libraries, template, ..., voice).
LoadedSong LoadSongForCommand(const std::string& path);

}  // namespace cli
