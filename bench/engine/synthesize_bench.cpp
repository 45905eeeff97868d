// Unit selection and synthesis of one verse of 12 phrases (8 moras each,
// a pause between phrases) on the shipped dictionary.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/command_stream.h"
#include "engine/engine_object.h"
#include "engine/voice_engine.h"

namespace {

const std::string kDictionary = std::string(TOVI_DATA_DIR) + "/dic/pelund006b.vsd";

// Moras as the lyric conversion cuts them: consonant (or none) and vowel.
const char* const kMoras[][2] = {
    {"k", "A"}, {"z", "E"}, {"", "N"},  {"n", "O"},  {"h", "A"}, {"sH", "I"},
    {"r", "E"}, {"", "O"},  {"t", "A"}, {"m", "I"},  {"", "A"},  {"y", "U"},
    {"k", "I"}, {"", "N"},  {"g", "O"}, {"w", "A"},  {"s", "A"}, {"cH", "I"},
    {"d", "E"}, {"b", "O"}, {"n", "A"}, {"kY", "O"}, {"r", "U"}, {"", "I"},
};
// With 8 moras to a phrase this makes 96 moras and 12 pauses.
constexpr int kPhrases = 12;
constexpr int kMorasPerPhrase = 8;

// The caller owns the sequence and destroys it before closing the engine it was created with. The
// pitch is a flat 165 throughout; its 200 values cover the longest phoneme added here, 44 frames.
tovi::PhonemeSequence* BuildVerse(tovi::VoiceEngine* engine) {
    static const std::vector<int32_t> pitch(200, 165);
    tovi::PhonemeSequence* sequence = nullptr;
    tovi::PhonemeSequenceCreate(engine, &sequence);
    int mora = 0;
    for (int phrase = 0; phrase < kPhrases; ++phrase) {
        // The remainder keeps the index inside the 24 rows of kMoras and must change with the
        // table. From 0 it steps to 5, 16, then 21, and it carries on from one phrase into the
        // next.
        for (int m = 0; m < kMorasPerPhrase; ++m, mora = (mora * 7 + 5) % 24) {
            const char* consonant = kMoras[mora][0];
            // A mora lasts 50 frames with a consonant and 44 without.
            if (*consonant) tovi::PhonemeSequenceAdd(sequence, consonant, 6, pitch.data());
            tovi::PhonemeSequenceAdd(sequence, kMoras[mora][1], 44, pitch.data());
        }
        tovi::PhonemeSequenceAdd(sequence, "Q", 30, pitch.data());
    }
    tovi::PhonemeSequenceEnd(sequence);
    return sequence;
}

// Opening the engine and building the verse stay outside the timed loop, so only unit selection is
// measured.
void BM_SelectUnitsVerse(benchmark::State& state) {
    int32_t error = 0;
    tovi::VoiceEngine* engine = tovi::VoiceEngineOpen(kDictionary.c_str(), 0x8000, 1, &error, 0);
    if (engine == nullptr) {
        state.SkipWithError("the shipped dictionary is not built or does not open");
        return;
    }
    tovi::PhonemeSequence* verse = BuildVerse(engine);
    for (auto _ : state) {
        if (tovi::VoiceEngineSelectUnits(engine, verse) != tovi::kVoiceOk) {
            state.SkipWithError("no chain of units for the verse");
            // Leaves the loop instead of returning, so that the sequence and the engine are still
            // released below.
            break;
        }
    }
    // Read after the loop, so these are the sizes left in the engine by the last selection.
    state.counters["records"] = double(engine->core.recordCount);
    state.counters["candidates"] = double(engine->core.candidates.size());
    tovi::PhonemeSequenceDestroy(verse);
    tovi::VoiceEngineClose(engine);
}
BENCHMARK(BM_SelectUnitsVerse)->Unit(benchmark::kMillisecond);

void BM_SynthesizeVerse(benchmark::State& state) {
    int32_t error = 0;
    tovi::VoiceEngine* engine = tovi::VoiceEngineOpen(kDictionary.c_str(), 0x8000, 1, &error, 0);
    if (engine == nullptr) {
        state.SkipWithError("the shipped dictionary is not built or does not open");
        return;
    }
    tovi::PhonemeSequence* verse = BuildVerse(engine);
    tovi::CommandStream stream;
    // Synthesize is called on the core directly, so the core is lent a local stream for its
    // commands. The pointer is taken back before the engine is closed and the stream goes out of
    // scope.
    engine->core.commandStream = &stream;
    int32_t bytes = 0;
    for (auto _ : state) {
        if (engine->core.Synthesize(0, *verse, &bytes) != tovi::kVoiceOk) {
            state.SkipWithError("synthesis failed");
            break;
        }
    }
    state.counters["command_bytes"] = double(bytes);
    engine->core.commandStream = nullptr;
    tovi::PhonemeSequenceDestroy(verse);
    tovi::VoiceEngineClose(engine);
}
BENCHMARK(BM_SynthesizeVerse)->Unit(benchmark::kMillisecond);

}  // namespace
