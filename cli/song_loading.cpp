#include "cli/song_loading.h"

#include "cli/command.h"
#include "platform/settings/tovi_env.h"
#include "voice/open_voice_engine.h"

namespace cli {

LoadedSong LoadSongForCommand(const std::string& path) {
    LoadedSong loaded;
    int32_t error = 0;
    const std::string dictionary = tovi::ToviEnv().GetWaveDicPath();
    loaded.engine.reset(tovi::OpenVoiceEngineAt(dictionary, &error));
    if (!loaded.engine)
        throw CommandError("voice dictionary " + dictionary + " cannot be opened (engine code " +
                           std::to_string(error) + ")");
    loaded.song = std::make_unique<tovi::CUSongDataX>(loaded.engine.get());
    if (!loaded.song->Load(path, true))
        throw CommandError(path + ": " + loaded.song->GetLoadError());
    return loaded;
}

}  // namespace cli
