// Opening an engine on the shipped dictionary: mapping, validation of every
// section, index tables and unit phoneme rows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "engine/voice_engine.h"

namespace {

const std::string kDictionary = std::string(TOVI_DATA_DIR) + "/dic/pelund006b.vsd";

void BM_VoiceEngineOpen(benchmark::State& state) {
    if (!std::filesystem::exists(kDictionary)) {
        state.SkipWithError("the shipped dictionary is not built");
        return;
    }
    for (auto _ : state) {
        int32_t error = 0;
        tovi::VoiceEngine* engine =
            tovi::VoiceEngineOpen(kDictionary.c_str(), 0x8000, 1, &error, 0);
        if (engine == nullptr) {
            state.SkipWithError("the shipped dictionary does not open");
            return;
        }
        tovi::VoiceEngineClose(engine);
    }
}
BENCHMARK(BM_VoiceEngineOpen)->Unit(benchmark::kMillisecond);

// A second open of a mapped file shares the mapping but still builds an engine.
void BM_VoiceEngineOpenShared(benchmark::State& state) {
    int32_t error = 0;
    tovi::VoiceEngine* held = tovi::VoiceEngineOpen(kDictionary.c_str(), 0x8000, 1, &error, 0);
    if (held == nullptr) {
        state.SkipWithError("the shipped dictionary does not open");
        return;
    }
    for (auto _ : state) {
        tovi::VoiceEngine* engine =
            tovi::VoiceEngineOpen(kDictionary.c_str(), 0x8000, 1, &error, 0);
        tovi::VoiceEngineClose(engine);
    }
    tovi::VoiceEngineClose(held);
}
BENCHMARK(BM_VoiceEngineOpenShared)->Unit(benchmark::kMillisecond);

}  // namespace
