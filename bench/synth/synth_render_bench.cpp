// Offline rendering throughput of a busy three-minute accompaniment with the
// kit's collections, on one core and with FluidSynth's extra rendering
// threads (synth.cpu-cores). The "x_realtime" counter is seconds of audio
// rendered per second of wall time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/synth/offline_render.h"
#include "platform/synth/synth_port.h"

namespace tovi::synth {
namespace {

// Measures how fast a SynthPort renders a dense generated score. BusyScore lays out timed messages
// bar by bar through Note, and OfflineRenderer plays them through the port into a small reused
// block. The port is created and its collections loaded once per benchmark run, outside the timed
// loop, while each pass gets a new renderer over the same score.
constexpr uint32_t kSongMs = 180000;
constexpr uint32_t kBeatMs = 500;  // 120 beats per minute

const std::vector<std::string> kCollections = {
    "acg.dl_",      "01_acg.dl_",       "02_ebass.dl_",      "03_acgfill.dl_",
    "04_brass.dl_", "05_accordion.dl_", "06_strings_st.dl_", "07_organ.dl_",
    "08_bell.dl_",  "09_dr_a.dl_",      "11_tsax.dl_",       "12_vibe.dl_"};

// Appends a note-on and its note-off together, with milliseconds turned into microseconds. The
// list is therefore in part order within a bar, not in time order. Channels count from 0, so
// channel 9 gives status bytes 0x99 and 0x89.
void Note(std::vector<TimedMessage>& out, uint32_t atMs, uint32_t lengthMs, int channel, int key,
          int velocity) {
    out.push_back({atMs * 1000ull, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key),
                   static_cast<uint8_t>(velocity)});
    out.push_back({(atMs + lengthMs) * 1000ull, static_cast<uint8_t>(0x80 | channel),
                   static_cast<uint8_t>(key), 0});
}

// Twelve parts on eleven channels, every one of them playing all the time:
// arpeggios, a sixteenth-note fill, held chords, drums, a melody.
std::vector<TimedMessage> BusyScore() {
    std::vector<TimedMessage> m;
    // Sets up each channel at time 0, before its first note: a program change to the number of the
    // channel itself, then controller 7, the channel volume, at 90.
    for (int ch : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}) {
        m.push_back({0, static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(ch), 0});
        m.push_back({0, static_cast<uint8_t>(0xB0 | ch), 7, 90});
    }
    const int chords[4][4] = {
        {57, 60, 64, 69}, {62, 65, 69, 74}, {64, 68, 71, 76}, {57, 60, 64, 69}};
    // A bar lasts 4 * 500 = 2000 ms, so the loop writes 90 bars and the four chords come round
    // every 8 seconds. With 82 notes to a bar, the score has 22 + 90 * 82 * 2 = 14782 messages.
    for (uint32_t bar = 0; bar * 4 * kBeatMs < kSongMs; ++bar) {
        const uint32_t barMs = bar * 4 * kBeatMs;
        const int* chord = chords[bar % 4];
        // Multiplying before dividing keeps the steps whole: 0, 250, 500 ms. A length of 240 ms
        // ends the note before the next one starts.
        for (int i = 0; i < 8; ++i)
            Note(m, barMs + i * kBeatMs / 2, 240, 1, chord[i % 4] - 12, 80);  // arpeggio
        for (int i = 0; i < 4; ++i)
            Note(m, barMs + i * kBeatMs, 450, 2, chord[0] - 24, 100);  // bass
        // Stepping by 3 modulo 4 walks the chord as tones 0, 3, 2, 1.
        for (int i = 0; i < 16; ++i)
            Note(m, barMs + i * kBeatMs / 4, 120, 3, chord[(i * 3) % 4], 70);  // fill
        for (int k = 0; k < 3; ++k)
            Note(m, barMs, 900, 4, chord[k], 85), Note(m, barMs + 1000, 900, 4, chord[k], 85);
        for (int k = 0; k < 4; ++k) Note(m, barMs, 1950, 5, chord[k], 70);       // accordion
        for (int k = 0; k < 4; ++k) Note(m, barMs, 1990, 6, chord[k] - 12, 75);  // strings
        for (int k = 0; k < 3; ++k) Note(m, barMs, 1950, 7, chord[k] + 12, 60);  // organ
        Note(m, barMs, 1500, 8, chord[3] + 12, 70);                              // bell
        // Key 42 sounds on every eighth, key 36 at 0 and 1000 ms, key 38 at 500 and 1500 ms.
        for (int i = 0; i < 8; ++i) {                                            // drums
            Note(m, barMs + i * kBeatMs / 2, 100, 9, 42, 70);
            if (i % 4 == 0) Note(m, barMs + i * kBeatMs / 2, 100, 9, 36, 100);
            if (i % 4 == 2) Note(m, barMs + i * kBeatMs / 2, 100, 9, 38, 95);
        }
        for (int i = 0; i < 8; ++i)
            Note(m, barMs + i * kBeatMs / 2, 230, 11, chord[(i + 1) % 4] + 5, 90);  // sax
        for (int i = 0; i < 16; ++i)
            Note(m, barMs + i * kBeatMs / 4, 110, 12, chord[i % 4] + 12, 60);  // vibes
    }
    return m;
}

void BM_RenderBusyScore(benchmark::State& state) {
    SynthOptions options;
    options.cpuCores = static_cast<int>(state.range(0));
    auto created = SynthPort::Create(options);
    if (!created) {
        state.SkipWithError(created.error().Text().c_str());
        return;
    }
    SynthPort& port = *created.value();
    std::vector<std::string> paths;
    for (const std::string& f : kCollections)
        paths.push_back(std::string(TOVI_DATA_DIR) + "/dls/" + f);
    if (Status s = port.LoadCollectionFiles(paths); !s) {
        state.SkipWithError(s.error().Text().c_str());
        return;
    }
    const std::vector<TimedMessage> score = BusyScore();
    // 44.1 frames to the millisecond, kept in integers: 180000 * 441 / 10 = 7938000 frames.
    const size_t totalFrames = static_cast<size_t>(kSongMs) * 441 / 10;
    // Room for 1024 frames of two samples, one for each side.
    std::vector<float> block(2 * 1024);
    for (auto _ : state) {
        // The port outlives the pass, so notes still sounding from the previous one are silenced
        // first.
        port.AllSoundOff();
        OfflineRenderer renderer(port, score);
        for (size_t done = 0; done < totalFrames; done += 1024) {
            // The last block is shorter: 7751 full blocks leave 976 frames.
            renderer.RenderFloat(block.data(), std::min<size_t>(1024, totalFrames - done));
            benchmark::DoNotOptimize(block.data());
        }
    }
    // As a rate, the 180 seconds of a pass are divided by the elapsed time: a pass that takes 9
    // seconds reports 20.
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSongMs / 1000.0, benchmark::Counter::kIsRate);
    state.counters["messages"] = static_cast<double>(score.size());
}
// Wall time is needed because the main thread's CPU time would miss the work of the extra
// rendering threads.
BENCHMARK(BM_RenderBusyScore)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace tovi::synth
