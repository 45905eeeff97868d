// Throughput of the Standard MIDI File reader and writer on a 1 MiB file of
// 16 tracks, and the cost of sorting a track of 100 000 events.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "midi/midi_data.h"

namespace tovi {
namespace {

constexpr size_t kTargetBytes = 1 << 20;
// The track number doubles as the MIDI channel, and there are 16 channels, so this cannot grow
// without another way to choose them.
constexpr int kTracks = 16;

// Writes the complete file into memory. BuildFile also calls it just to learn the size, which is
// why it adds events in large batches between calls.
std::vector<uint8_t> FileBytes(CMIDIData& data) {
    BufferByteStream stream;
    data.Write(stream);
    return stream.TakeBytes();
}

// Notes with running status, controllers, pitch bends and a lyric now and
// then: roughly what a score carries. Grows until the file reaches 1 MiB.
std::unique_ptr<CMIDIData> BuildFile() {
    auto data = std::make_unique<CMIDIData>(1, 480);
    std::vector<CMIDITrack*> tracks;
    for (int t = 0; t < kTracks; ++t) {
        // The tracks are handed over to data; the vector only borrows them for adding events and
        // must not delete them.
        tracks.push_back(new CMIDITrack);
        data->AddTrack(tracks.back());
        tracks.back()->AddEvent(new CTrackName(0, "track " + std::to_string(t)));
        tracks.back()->AddEvent(
            new CProgramChange(0, static_cast<uint8_t>(t), static_cast<uint8_t>(t * 3)));
    }
    // The fixed seed gives every benchmark the same score, so their figures can be compared.
    std::mt19937 random(7);
    // Whole bars at a time until the written file reaches the target size.
    for (int step = 0; FileBytes(*data).size() < kTargetBytes;) {
        // The step is not reset between batches, so time runs on. A batch covers 256 steps of 60
        // ticks, 15360 ticks, which is 32 quarters at 480 ticks each.
        for (const int stop = step + 256; step < stop; ++step) {
            const int32_t tick = step * 60;
            for (int t = 0; t < kTracks; ++t) {
                const auto channel = static_cast<uint8_t>(t);
                const auto key = static_cast<uint8_t>(36 + random() % 60);
                tracks[t]->AddEvent(new CNoteOn(tick, channel, key, 100));
                // A note-on with velocity 0 ends the note. Unlike a note-off it keeps the same
                // status byte, which is what lets running status leave it out. The note lasts 50
                // of the 60 ticks.
                tracks[t]->AddEvent(new CNoteOn(tick + 50, channel, key, 0));
                if (step % 8 == 0) {
                    tracks[t]->AddEvent(new CControlChange(tick, channel, 11,
                                                           static_cast<uint8_t>(random() % 128)));
                    // The cast comes before the subtraction because the generator's result is
                    // unsigned. The values run from -8192 to 8191, the whole 14-bit bend range
                    // around a centre of 0.
                    tracks[t]->AddEvent(new CPitchBendChange(
                        tick, channel, static_cast<int32_t>(random() % 16384) - 8192));
                }
                if (step % 32 == 0) tracks[t]->AddEvent(new CLyric(tick, "la"));
            }
        }
    }
    // The controllers of a step are added after the end of its note, which lies 50 ticks later, so
    // the events need putting in time order.
    for (CMIDITrack* track : tracks) track->Sort();
    return data;
}

void BM_ReadMemory(benchmark::State& state) {
    auto source = BuildFile();
    const std::vector<uint8_t> bytes = FileBytes(*source);
    for (auto _ : state) {
        auto data = std::make_unique<CMIDIData>();
        if (!data->LoadMemory(bytes.data(), bytes.size())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(data->GetTrackCount());
        // Freeing the events is not reading.
        state.PauseTiming();
        data.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadMemory)->Unit(benchmark::kMillisecond);

void BM_ReadFile(benchmark::State& state) {
    auto source = BuildFile();
    // The process id keeps two benchmark runs at the same time from sharing a file.
    const std::string path = "/tmp/tovi-bench-midi-" + std::to_string(getpid()) + ".mid";
    if (!source->SaveFile(path)) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const size_t size = FileBytes(*source).size();
    for (auto _ : state) {
        auto data = std::make_unique<CMIDIData>();
        if (!data->LoadFile(path)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(data->GetTrackCount());
        state.PauseTiming();
        data.reset();
        state.ResumeTiming();
    }
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

void BM_WriteMemory(benchmark::State& state) {
    auto source = BuildFile();
    size_t size = 0;
    for (auto _ : state) {
        // A fresh stream for each run, so the growth of its buffer from empty is part of the time.
        BufferByteStream stream;
        if (!source->Write(stream)) state.SkipWithError("write failed");
        size = stream.Bytes().size();
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteMemory)->Unit(benchmark::kMillisecond);

// SaveFile: the whole file in memory, then the atomic write with its fsync.
void BM_SaveFile(benchmark::State& state) {
    auto source = BuildFile();
    const std::string path = "/tmp/tovi-bench-midi-save-" + std::to_string(getpid()) + ".mid";
    const size_t size = FileBytes(*source).size();
    for (auto _ : state) {
        // The first run creates the file and the later ones replace it.
        if (!source->SaveFile(path)) state.SkipWithError("save failed");
    }
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond);

// 100 000 events at random times with many ties, re-shuffled before each run.
void BM_Sort100k(benchmark::State& state) {
    // Spread over 20000 ticks, this is five events to a tick on average.
    constexpr int kEvents = 100000;
    CMIDITrack track;
    std::mt19937 random(11);
    for (int i = 0; i < kEvents; ++i)
        track.AddEvent(new CNoteOn(static_cast<int32_t>(random() % 20000), 0, 60, 100));
    // Copies the pointers, not the events, which stay with the track.
    std::vector<CEvent*> shuffled = track.GetEvents().Items();
    for (auto _ : state) {
        state.PauseTiming();
        // Puts the same unsorted order back, with the clock stopped; otherwise every run after the
        // first would sort a sorted track.
        track.GetEvents().Items() = shuffled;
        state.ResumeTiming();
        track.Sort();
        benchmark::DoNotOptimize(track.GetEvent(0));
    }
    track.GetEvents().Items() = shuffled;
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Sort100k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovi
