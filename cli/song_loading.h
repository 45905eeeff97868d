// Loading a song for a command the way the viewer does: the voice engine on
// the installation's dictionary, then the whole load (which blanks and
// rewrites a file that still carries personal data, as playback would).
#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "engine/voice_engine.h"
#include "platform/settings/tovi_env.h"
#include "record/performance_options.h"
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

// What a song load takes from the installation's settings.
tovi::SongSettings SongSettingsOf(const tovi::CToviEnv& env);

// Throws CommandError naming what failed: the dictionary, or the stage of
// the load (file, libraries, template, ..., voice). Key and tempo outside
// their ranges are reported before the file is touched.
LoadedSong LoadSongForCommand(const std::string& path,
                              const tovi::PerformanceOptions& performance = {});

// --key and --tempo for a command that plays or renders the song.
void AddPerformanceFlags(CLI::App& command, tovi::PerformanceOptions& performance);

}  // namespace cli
