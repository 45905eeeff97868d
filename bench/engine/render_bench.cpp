// How much faster than real time the engine sings a 12-phrase verse on the
// shipped dictionary, on one core. The "x_realtime" counter is seconds of
// audio made per second of work.
//
//   RenderVerse: the wave renderer alone, on the verse's commands.
//   SingVerse:   VoiceEngineStart and every VoiceEngineRead (unit
//                selection, prosody and rendering).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_object.h"
#include "engine/voice_engine.h"
#include "engine/wave_renderer.h"

namespace tovi {
namespace {

const std::string kDictionary = std::string(TOVI_DATA_DIR) + "/dic/pelund006b.vsd";
constexpr int kRate = 16000;

struct Verse {
    VoiceEngine* engine = nullptr;
    PhonemeSequence* sequence = nullptr;
    double seconds = 0;  // of audio

    Verse() {
        int32_t error = 0;
        engine = VoiceEngineOpen(kDictionary.c_str(), 0x8000, 1, &error, 0);
        if (!engine) return;
        VoiceEngineSetParameter(engine, 8);
        PhonemeSequenceCreate(engine, &sequence);
        // 12 phrases of 8 morae (consonant + vowel, 37 frames ≈ 300 ms),
        // a melody moving by steps, half a second of pause between phrases.
        // Morae that lyrics produce: {consonant or "", vowel}.
        const char* const morae[][2] = {
            {"k", "A"},  {"r", "A"}, {"", "O"},  {"k", "E"}, {"s", "A"}, {"k", "U"},  {"", "N"},
            {"m", "O"},  {"t", "O"}, {"n", "I"}, {"h", "A"}, {"y", "U"}, {"m", "E"},  {"w", "A"},
            {"g", "A"},  {"z", "O"}, {"d", "A"}, {"b", "I"}, {"p", "U"}, {"sH", "I"}, {"cH", "I"},
            {"tS", "U"}, {"j", "U"}, {"", "A"},  {"n", "O"}, {"h", "O"}, {"y", "O"},  {"r", "E"},
            {"t", "E"},  {"s", "O"}, {"g", "I"}, {"", "I"}};
        const int melodyHz[] = {165, 185, 208, 220, 247, 220, 196, 175};
        std::vector<int32_t> pitch(64);
        int m = 0;
        auto add = [&](const char* name, int frames, int hz) {
            pitch.assign(static_cast<size_t>(frames), hz);
            PhonemeSequenceAdd(sequence, name, frames, pitch.data());
        };
        for (int phrase = 0; phrase < 12; ++phrase) {
            add("Q", 62, 165);
            for (int k = 0; k < 8; ++k, ++m) {
                const int hz = melodyHz[(phrase + k) % 8];
                const auto& mora = morae[m % 32];
                if (mora[0][0] != '\0') {
                    add(mora[0], 7, hz);
                    add(mora[1], 30, hz);
                } else {
                    add(mora[1], 37, hz);
                }
            }
        }
        add("Q", 25, 165);
        PhonemeSequenceEnd(sequence);
    }
    ~Verse() {
        PhonemeSequenceDestroy(sequence);
        VoiceEngineClose(engine);
    }
};

// Reads the whole sequence once; returns the bytes, or -1 on failure.
int64_t SingOnce(VoiceEngine* engine, PhonemeSequence* sequence, std::vector<uint8_t>& buffer) {
    if (VoiceEngineStart(engine, sequence) != 0) return -1;
    int64_t total = 0;
    for (;;) {
        int32_t written = 0;
        const int32_t r =
            VoiceEngineRead(engine, buffer.data(), static_cast<int32_t>(buffer.size()), &written);
        if (r < 0) return -1;
        total += written;
        if (r == 0) return total;
    }
}

void SingVerse(benchmark::State& state) {
    if (!std::filesystem::exists(kDictionary)) {
        state.SkipWithError("the data kit has no voice dictionary");
        return;
    }
    Verse verse;
    std::vector<uint8_t> buffer(16000);
    const int64_t bytes = SingOnce(verse.engine, verse.sequence, buffer);
    if (bytes <= 0) {
        state.SkipWithError("the verse cannot be sung on this dictionary");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(SingOnce(verse.engine, verse.sequence, buffer));
    const double seconds = static_cast<double>(bytes) / 2 / kRate;
    state.counters["audio_s"] = seconds;
    state.counters["x_realtime"] = benchmark::Counter(
        seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void RenderVerse(benchmark::State& state) {
    if (!std::filesystem::exists(kDictionary)) {
        state.SkipWithError("the data kit has no voice dictionary");
        return;
    }
    Verse verse;
    std::vector<uint8_t> buffer(16000);
    const int64_t bytes = SingOnce(verse.engine, verse.sequence, buffer);
    if (bytes <= 0) {
        state.SkipWithError("the verse cannot be sung on this dictionary");
        return;
    }
    // The commands of the verse stay in the engine after the start.
    const CommandStream& commands = *verse.engine->commandStream;
    struct Source final : SampleSource {
        const VoiceDictionary* dictionary;
        bool ReadSamples(uint32_t offset, uint32_t count, int16_t* dest) const override {
            return dictionary->ReadSamples(offset, count, dest);
        }
    } source;
    source.dictionary = &verse.engine->dictionary;
    WaveRenderer renderer;
    renderer.Init(kRate, false, false, 0);
    for (auto _ : state) {
        uint32_t out = 0;
        int64_t total = 0;
        renderer.Begin(commands.Data(), commands.ByteCount(), &source, 8, out);
        total += out;
        while (renderer.HasMore()) {
            renderer.RenderNext(out);
            total += out;
        }
        benchmark::DoNotOptimize(total);
    }
    const double seconds = static_cast<double>(bytes) / 2 / kRate;
    state.counters["audio_s"] = seconds;
    state.counters["x_realtime"] = benchmark::Counter(
        seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(RenderVerse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SingVerse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tovi
