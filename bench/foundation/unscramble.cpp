// Unscrambling 1 MiB, in memory and from a file in the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/scramble.h"

namespace {

constexpr size_t kMiB = 1 << 20;

// A linear congruential generator with a fixed seed, so every run gets the same bytes. The 32-bit
// state wraps by design. Bits 16 to 23 are used because the lowest bits repeat after short
// periods: the first state, 3554416254, shifts down to 54236 and gives the byte 220.
std::vector<uint8_t> Noise(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

void BM_UnscrambleData1MiB(benchmark::State& state) {
    const std::vector<uint8_t> source = Noise(kMiB);
    for (auto _ : state) {
        uint8_t* data = nullptr;
        size_t size = 0;
        if (tovi::UnscrambleData(source.data(), source.size(), &data, &size) != 0)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(data);
        // Each run frees its own result, so the time includes the release as well.
        tovi::FreeScrambledData(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_UnscrambleData1MiB);

void BM_LoadScrambledFile1MiB(benchmark::State& state) {
    char path[] = "/tmp/tovi-bench-XXXXXX";
    // mkstemp writes the real name over the X's, so path must be a writable array; the loads and
    // the unlink below use that name.
    const int fd = mkstemp(path);
    const std::vector<uint8_t> bytes = Noise(kMiB);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    close(fd);
    for (auto _ : state) {
        uint8_t* data = nullptr;
        size_t size = 0;
        if (tovi::LoadScrambledFile(path, &data, &size) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(data);
        tovi::FreeScrambledData(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
    unlink(path);
}
BENCHMARK(BM_LoadScrambledFile1MiB);

}  // namespace
