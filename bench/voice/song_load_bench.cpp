// Loading the default song (file stage, scores, vocal preparation) and
// rendering its whole voice stream, on the build's own data kit.
// Run through <build>/tovi-env so the build's settings are found.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "platform/settings/tovi_env.h"
#include "song/song_object.h"
#include "voice/open_voice_engine.h"

namespace {

// Times two stages of the default song: loading it, and reading its voice stream to the end. The
// three helpers take paths and settings from the environment, so both benchmarks work on the same
// song and dictionary. The load benchmark makes a new song object in each pass; the render
// benchmark loads once, untimed, and rewinds the same generator.
std::string DefaultSong() {
    return tovi::ToviEnv().GetDefaultSongPath();
}

tovi::SongSettings Settings() {
    const tovi::CToviEnv& env = tovi::ToviEnv();
    return {env.GetMusicPath(), env.GetDigestSalt(), env.IsVoiceReverbEnabled()};
}

tovi::VoiceEngine* OpenEngine() {
    return tovi::OpenVoiceEngineAt(tovi::ToviEnv().GetWaveDicPath());
}

void BM_LoadDefaultSong(benchmark::State& state) {
    tovi::VoiceEngine* engine = OpenEngine();
    if (!engine) {
        state.SkipWithError("no voice dictionary");
        return;
    }
    for (auto _ : state) {
        tovi::CUSongDataX song(engine);
        if (!song.Load(DefaultSong(), true, Settings())) {
            state.SkipWithError(song.GetLoadError().c_str());
            break;
        }
        benchmark::DoNotOptimize(song.GetVocalGenerator());
    }
    tovi::VoiceEngineClose(engine);
}
BENCHMARK(BM_LoadDefaultSong)->Unit(benchmark::kMillisecond);

// Reports the real-time factor: seconds of voice per second of rendering.
void BM_RenderDefaultSongVoice(benchmark::State& state) {
    tovi::VoiceEngine* engine = OpenEngine();
    if (!engine) {
        state.SkipWithError("no voice dictionary");
        return;
    }
    tovi::CUSongDataX song(engine);
    if (!song.Load(DefaultSong(), true, Settings())) {
        state.SkipWithError(song.GetLoadError().c_str());
        tovi::VoiceEngineClose(engine);
        return;
    }
    tovi::CEchoVocalGenerator* generator = song.GetVocalGenerator();
    // Half a second of voice at the 32000 bytes per second used below.
    std::vector<uint8_t> buffer(16000);
    double streamSeconds = 0;
    for (auto _ : state) {
        // The previous pass left the generator at its end, so without this later passes would find
        // nothing to render.
        generator->Rewind();
        uint64_t bytes = 0;
        for (;;) {
            uint32_t written = 0;
            // A failed read ends the pass just as an empty one does.
            if (!generator->Read(buffer.data(), 16000, &written) || written == 0) break;
            bytes += written;
            // Tested after the bytes are added, so the final chunk still counts.
            if (generator->IsFinished()) break;
        }
        streamSeconds = bytes / 32000.0;
    }
    state.counters["stream_s"] = streamSeconds;
    // Passes render the same stream, so the last length times the passes is the total: 10 passes
    // of 60 seconds in 6 seconds give 100.
    state.counters["realtime_x"] =
        benchmark::Counter(streamSeconds * state.iterations(), benchmark::Counter::kIsRate);
    generator->StopVoice();
    tovi::VoiceEngineClose(engine);
}
BENCHMARK(BM_RenderDefaultSongVoice)->Unit(benchmark::kMillisecond);

}  // namespace
