/*
 * Loads a song together with the voice engine it sings through, and offers the key and tempo flags
 * that feed such a load. Options are checked first, then the dictionary is opened, then the song
 * is read; a failure at one of these steps becomes a CommandError.
 */
#include "cli/song_loading.h"

#include "cli/command.h"
#include "platform/settings/tovi_env.h"
#include "voice/open_voice_engine.h"

namespace cli {

// The values go by position, so their order must follow SongSettings.
tovi::SongSettings SongSettingsOf(const tovi::CToviEnv& env) {
    return {env.GetMusicPath(), env.GetDigestSalt(), env.IsVoiceReverbEnabled()};
}

LoadedSong LoadSongForCommand(const std::string& path,
                              const tovi::PerformanceOptions& performance) {
    if (auto problem = tovi::CheckPerformanceOptions(performance)) throw CommandError(*problem);
    LoadedSong loaded;
    int32_t error = 0;
    const tovi::CToviEnv& env = tovi::ToviEnv();
    const std::string dictionary = env.GetWaveDicPath();
    loaded.engine.reset(tovi::OpenVoiceEngineAt(dictionary, &error));
    if (!loaded.engine)
        throw CommandError("voice dictionary " + dictionary + " cannot be opened (engine code " +
                           std::to_string(error) + ")");
    // The song gets a bare pointer; ownership of the engine stays with loaded.
    loaded.song = std::make_unique<tovi::CUSongDataX>(loaded.engine.get());
    // Set before Load, so the load runs with the chosen key and tempo in place.
    loaded.song->SetPerformance(performance);
    if (!loaded.song->Load(path, true, SongSettingsOf(env)))
        throw CommandError(path + ": " + loaded.song->GetLoadError());
    return loaded;
}

// The flags write into the caller's object while parsing, so it must outlive the parse. Ranges are
// not tested here but in LoadSongForCommand.
void AddPerformanceFlags(CLI::App& command, tovi::PerformanceOptions& performance) {
    command.add_option(
        "--key", performance.keySemitones,
        "move accompaniment and voice by -6..+6 semitones, for this performance only");
    command.add_option("--tempo", performance.tempoPercent,
                       "play at 80..120 % of the song's tempo, for this performance only");
}

}  // namespace cli
