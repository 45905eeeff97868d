// The program's own volume scales what both streams write; a muted stream
// writes silence.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/audio/app_volume.h"
#include "platform/audio/backends.h"

namespace tovi::audio {
namespace {

namespace fs = std::filesystem;

// Returns the samples interleaved, frames times channels of them. A file that cannot be opened
// gives an empty vector, which the callers' size checks then report.
std::vector<int16_t> ReadWav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
    sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return samples;
}

// Plays one stereo buffer at four volumes, each through a new stream, and compares the first frame
// of each file with the scaled tone.
TEST(ApplicationVolume, ScalesEveryStreamAsItIsWritten) {
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("app-volume-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto backend = CreateBackend("wav:" + dir.string());
    ASSERT_TRUE(backend.ok());
    // 2205 frames, 50 ms of stereo, with left at 20000 and right at -20000, so both signs are
    // scaled.
    std::vector<int16_t> tone(2 * 2205, 20000);
    for (size_t i = 1; i < tone.size(); i += 2) tone[i] = -20000;

    struct Case {
        uint32_t volume;
        StreamRole role;
        const char* file;
        int16_t expected;
    };
    // 20000 * 32768 / 65535 is about 10000, and 90000 is above the maximum and has to play like
    // 65535. The file names count streams per role, so they hold only if the process has opened
    // none before this test.
    const Case cases[] = {{65535, StreamRole::kVoice, "voice-1.wav", 20000},
                          {32768, StreamRole::kSynth, "synth-1.wav", 10000},
                          {0, StreamRole::kVoice, "voice-2.wav", 0},
                          {90000, StreamRole::kSynth, "synth-2.wav", 20000}};
    for (const Case& c : cases) {
        SetApplicationVolume(c.volume);
        // Declared outside the block below so that it outlives the stream whose callback refers to
        // it.
        std::atomic<int> done{0};
        {
            auto stream =
                backend.value()->Open({44100, 2}, c.role, [&](const QueuedBuffer&) { ++done; });
            ASSERT_TRUE(stream.ok());
            // The length is in frames: 4410 samples make 2205.
            ASSERT_TRUE(stream.value()->Queue({tone.data(), tone.size() / 2, nullptr}));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (done == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(done, 1);
        }
        // The stream is closed by now, which completes its file.
        const auto written = ReadWav(dir / c.file);
        ASSERT_EQ(written.size(), tone.size()) << c.file;
        EXPECT_NEAR(written[0], c.expected, 1) << c.volume;
        EXPECT_NEAR(written[1], -c.expected, 1) << c.volume;
    }
    // Ending on this case leaves the volume at its maximum, so the exact values in the next test
    // are not scaled down.
    EXPECT_EQ(GetApplicationVolume(), kApplicationVolumeMax) << "clamped to the maximum";
    EXPECT_EQ(tone[0], 20000) << "the owner's buffer is left alone";
}

TEST(MutedStream, PlaysOnInSilenceFromTheNextBufferAndIsHeardAgainWhenUnmuted) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("muted-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto backend = CreateBackend("wav:" + dir.string());
    ASSERT_TRUE(backend.ok());
    std::vector<int16_t> tone(441, 12000);  // 10 ms of mono
    std::atomic<int> done{0};
    uint64_t position = 0;
    {
        auto stream = backend.value()->Open({44100, 1}, StreamRole::kVoice,
                                            [&](const QueuedBuffer&) { ++done; });
        ASSERT_TRUE(stream.ok());
        OutputStream& out = *stream.value();
        // Each buffer played to its end before the switch that follows it.
        for (const bool muted : {false, true, true, false}) {
            // Set while no buffer is playing, so each one is wholly muted or wholly heard.
            out.SetMuted(muted);
            // `done` counts across the loop, so the wait looks for one more than before this
            // buffer.
            const int before = done;
            ASSERT_TRUE(out.Queue({tone.data(), tone.size(), nullptr}));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (done == before && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(done, before + 1);
        }
        // Read while the stream still exists; the check comes after it is closed.
        position = out.PositionFrames();
    }
    EXPECT_EQ(position, 4 * tone.size()) << "the clock runs on while muted";
    // The one file of this folder (its number counts the process's voice streams).
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const auto written = ReadWav(files[0]);
    ASSERT_EQ(written.size(), 4 * tone.size());
    // One value per buffer, in the order of the mute switches; buffer b starts at sample b * 441.
    const std::vector<int16_t> expected = {12000, 0, 0, 12000};
    for (size_t b = 0; b < 4; ++b)
        for (size_t i = 0; i < tone.size(); ++i)
            ASSERT_EQ(written[b * tone.size() + i], expected[b])
                << "buffer " << b << ", sample " << i;
    EXPECT_EQ(tone[0], 12000) << "the owner's buffer is left alone";
}

}  // namespace
}  // namespace tovi::audio
