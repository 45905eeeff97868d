// Regenerating the default song for a new key or tempo: the whole load
// (file stage, scores, vocal preparation) with the performance's values, as
// the viewer does when either changes while stopped.
// Run through <build>/tovi-env so the build's settings are found.
#include <benchmark/benchmark.h>

#include "platform/settings/tovi_env.h"
#include "song/song_object.h"
#include "voice/open_voice_engine.h"

namespace {

// Arguments: key in semitones, tempo in percent.
void BM_ReloadForKeyAndTempo(benchmark::State& state) {
    const tovi::CToviEnv& env = tovi::ToviEnv();
    tovi::VoiceEngine* engine = tovi::OpenVoiceEngineAt(env.GetWaveDicPath());
    if (!engine) {
        state.SkipWithError("no voice dictionary");
        return;
    }
    const tovi::PerformanceOptions performance{static_cast<int>(state.range(0)),
                                               static_cast<int>(state.range(1))};
    const std::string path = env.GetDefaultSongPath();
    const tovi::SongSettings settings{env.GetMusicPath(), env.GetDigestSalt(),
                                      env.IsVoiceReverbEnabled()};
    for (auto _ : state) {
        tovi::CUSongDataX song(engine);
        song.SetPerformance(performance);
        if (!song.Load(path, true, settings)) {
            state.SkipWithError(song.GetLoadError().c_str());
            break;
        }
        benchmark::DoNotOptimize(song.GetVocalGenerator());
    }
    tovi::VoiceEngineClose(engine);
}
BENCHMARK(BM_ReloadForKeyAndTempo)
    ->Args({0, 100})
    ->Args({2, 100})
    ->Args({-6, 80})
    ->Args({6, 120})
    ->Unit(benchmark::kMillisecond);

}  // namespace
