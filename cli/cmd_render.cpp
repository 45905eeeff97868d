// `tovilane render FILE -o OUT.wav`: the performance offline.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/song_loading.h"
#include "cli/wav_output.h"

namespace cli {
namespace {

struct RenderOptions {
    std::string path;
    std::string output;
    bool voiceOnly = false;
};

// The exact stream the wave output plays: lead-in, verses, gaps, ending and
// the echo's tail, 16 kHz mono.
std::vector<int16_t> RenderVoice(tovi::CEchoVocalGenerator& generator, ProgressBar& progress,
                                 double expectedBytes) {
    if (!generator.Rewind()) throw CommandError("the song has no verse to sing");
    std::vector<int16_t> samples;
    std::vector<uint8_t> buffer(16000);
    for (;;) {
        uint32_t written = 0;
        if (!generator.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &written))
            throw CommandError("the voice engine failed while rendering");
        const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
        samples.insert(samples.end(), s, s + written / 2);
        progress.Update(expectedBytes > 0 ? samples.size() * 2.0 / expectedBytes : 0.0);
        if (written == 0 || generator.IsFinished()) break;
    }
    generator.StopVoice();
    return samples;
}

void RunRender(const RenderOptions& options) {
    if (!options.voiceOnly)
        throw CommandError("rendering the accompaniment is not part of this build yet; use --voice-only");
    LoadedSong loaded = LoadSongForCommand(options.path);
    tovi::CEchoVocalGenerator* generator = loaded.song->GetVocalGenerator();
    ProgressBar progress("voice");
    const double expected = generator->LeadInBytes() + generator->EndingBytes() +
                            generator->GetSongEndMs() * 32.0;
    const std::vector<int16_t> voice = RenderVoice(*generator, progress, expected);
    WriteWavAtomically(options.output, voice, 16000, 1);
}

void Setup(CLI::App& app) {
    auto options = std::make_shared<RenderOptions>();
    CLI::App* sub = app.add_subcommand("render", "render the performance to a WAV file");
    sub->add_option("FILE", options->path, "the .enka song")->required();
    sub->add_option("-o,--output", options->output, "the WAV file to write")->required();
    sub->add_flag("--voice-only", options->voiceOnly,
                  "only the voice stream, 16 kHz mono, exactly as playback plays it");
    sub->callback([options] { RunRender(*options); });
}

const CommandRegistrar registrar("render", &Setup);

}  // namespace
}  // namespace cli
