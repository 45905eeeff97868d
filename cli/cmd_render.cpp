// `tovilane render FILE -o OUT.wav`: the performance offline, as the
// listener hears it in playback.
#include <sched.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/gm_scores.h"
#include "cli/song_loading.h"
#include "cli/wav_output.h"
#include "midi/midi_data.h"
#include "platform/settings/tovi_env.h"
#include "playback/performance_render.h"

namespace cli {
namespace {

// The option bindings in Setup fill this during parsing, and RunRender then takes it as const. An
// empty midFolder means no scores were asked for.
struct RenderOptions {
    std::string path;
    std::string output;
    bool voiceOnly = false;
    bool accompanimentOnly = false;
    std::string midFolder;
    bool generalMidi = false;
    tovi::PerformanceOptions performance;
};

// The exact stream the wave output plays: lead-in, verses, gaps, ending and
// the echo's tail, 16 kHz mono.
std::vector<int16_t> RenderVoice(tovi::CEchoVocalGenerator& generator, ProgressBar& progress,
                                 double expectedBytes) {
    if (!generator.Rewind()) throw CommandError("the song has no verse to sing");
    std::vector<int16_t> samples;
    // 16000 bytes hold 8000 samples of 16 bits, half a second of the stream at 16 kHz.
    std::vector<uint8_t> buffer(16000);
    for (;;) {
        uint32_t written = 0;
        if (!generator.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &written))
            throw CommandError("the voice engine failed while rendering");
        // The count in written is in bytes, so a full buffer of 16000 appends 8000 samples.
        const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
        samples.insert(samples.end(), s, s + written / 2);
        // Samples are turned back into bytes to match expectedBytes: 80000 samples against 640000
        // expected bytes give 0.25. A zero expectation reports 0.0 instead of dividing by it.
        progress.Update(expectedBytes > 0 ? samples.size() * 2.0 / expectedBytes : 0.0);
        // The end of the stream is a successful Read of zero bytes; a short read only adds less
        // and the loop goes on.
        if (written == 0) break;
    }
    generator.StopVoice();
    return samples;
}

void WriteScores(const tovi::CUSongDataX& song, const std::string& folder) {
    std::error_code error;
    // The error code keeps this call from throwing. A folder that could not be made shows up
    // below, as the first score that fails to save.
    std::filesystem::create_directories(folder, error);
    const tovi::CSongScores* built = song.GetScores();
    const struct {
        const char* name;
        tovi::CMIDIData* score;
    } scores[] = {{"accompaniment.mid", built->GetOkeScore()},
                  {"guitar.mid", built->GetGuitarScore()},
                  {"vocal.mid", built->GetVocalScore()}};
    for (const auto& s : scores) {
        const std::string path = (std::filesystem::path(folder) / s.name).string();
        if (!s.score || !s.score->SaveFile(path)) throw CommandError(path + ": cannot be written");
    }
}

void RunRender(const RenderOptions& options) {
    // Checked before loading, because loading can rewrite the song file and a refused command
    // should leave it alone.
    if (options.voiceOnly && options.accompanimentOnly)
        throw CommandError("--voice-only and --accompaniment-only exclude each other");
    // The song reference and the generator taken from it below point into what loaded holds, so
    // loaded has to stay in scope until the rendering is over.
    LoadedSong loaded = LoadSongForCommand(options.path, options.performance);
    tovi::CUSongDataX& song = *loaded.song;
    // Scores come before either kind of render, so --mid also takes effect together with
    // --voice-only, which returns early.
    if (!options.midFolder.empty()) {
        if (options.generalMidi)
            WriteGmScores(*song.GetScores(), options.midFolder);
        else
            WriteScores(song, options.midFolder);
    }
    tovi::CEchoVocalGenerator* generator = song.GetVocalGenerator();

    if (options.voiceOnly) {
        ProgressBar progress("voice");
        // Lead-in and ending are already in bytes; the song's end is in milliseconds, at 32 bytes
        // each (16 samples of 2 bytes). A song end of 180000 ms adds 5760000. The sum only scales
        // the progress bar and does not limit the reading.
        const double expected =
            generator->LeadInBytes() + generator->EndingBytes() + generator->GetSongEndMs() * 32.0;
        // The whole voice is collected in memory before the writer is called, so a failing voice
        // engine throws before this call touches the output.
        WriteWavAtomically(options.output, RenderVoice(*generator, progress, expected), 16000, 1);
        return;
    }

    tovi::PerformanceRequest request;
    request.accompaniment = song.GetAccompanimentScore();
    song.GetInstrumentFiles(tovi::ToviEnv().GetDlsPath(), request.instrumentFiles);
    request.voice = options.accompanimentOnly ? nullptr : generator;
    request.accompanimentGain = tovi::synth::AccompanimentGain(song.GetRecord().guitarOnly != 0);
    request.avOffsetMs = tovi::ToviEnv().GetAvOffsetMs();
    // The cores this process may run on (taskset, cgroups), not the
    // machine's: more rendering threads than that only wait on each other.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Pid 0 asks about the calling thread. If the call fails, the machine's count is used, and
    // since hardware_concurrency may return 0, the request below is raised to at least one thread.
    // Restricted to 2 cores of 16, the render asks for 2.
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());
    request.threads = std::max(1, cores);
    ProgressBar progress("render");
    // Held by reference, as is the writer in the callback below, so both objects must outlive
    // StreamPerformance.
    request.progress = [&progress](double fraction) { progress.Update(fraction); };
    AtomicWavWriter writer(options.output, tovi::kPerformanceRateHz, 2);
    auto rendered =
        tovi::StreamPerformance(request, [&writer](const int16_t* interleaved, size_t frames) {
            return writer.Write(interleaved, frames);
        });
    if (!rendered) throw CommandError(rendered.error().Text());
    // Reached only when the whole performance was rendered; a failure throws above and leaves the
    // output uncommitted.
    writer.Commit();
}

void Setup(CLI::App& app) {
    // Shared because parsing happens after Setup has returned: the options bind to fields of this
    // object, and the callback's copy of the pointer keeps it alive until then.
    auto options = std::make_shared<RenderOptions>();
    CLI::App* sub = app.add_subcommand(
        "render",
        "render the performance to a WAV file (44100 Hz stereo; loading blanks and "
        "rewrites a song that still carries personal data, as playback does)");
    sub->add_option("FILE", options->path, "the .enka song")->required();
    sub->add_option("-o,--output", options->output, "the WAV file to write")->required();
    sub->add_flag("--voice-only", options->voiceOnly,
                  "only the voice stream, 16 kHz mono, exactly as playback plays it");
    sub->add_flag("--accompaniment-only", options->accompanimentOnly, "only the accompaniment");
    CLI::Option* mid = sub->add_option("--mid", options->midFolder,
                                       "also write the three scores into this folder");
    // Without --mid there are no scores to convert, so the parser rejects --gm on its own.
    sub->add_flag("--gm", options->generalMidi, "write the --mid scores in General MIDI")
        ->needs(mid);
    AddPerformanceFlags(*sub, options->performance);
    sub->callback([options] { RunRender(*options); });
}

const CommandRegistrar registrar("render", &Setup);

}  // namespace
}  // namespace cli
