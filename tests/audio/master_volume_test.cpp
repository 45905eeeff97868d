// The system mixer for real, without speakers: an ALSA configuration of the
// test's own puts a soft volume control ("Tovi Test") in front of a file
// PCM, so the level written to the file follows the control the mixer
// moves. ALSA keeps such a control on a sound card's control interface, so
// the test needs one card (snd-dummy or snd-aloop serve) and says so
// otherwise.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/audio/backends.h"
#include "platform/mixer/master_volume.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

// RMS of the raw 16-bit stereo file the PCM wrote.
double RawRms(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<int16_t> samples;
    int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(s);
    double sum = 0;
    for (int16_t v : samples) sum += double(v) * v;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

void PlayTone(audio::OutputBackend& backend) {
    std::vector<int16_t> tone(2 * 22050);
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] =
            static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * double(i) / 44100));
    std::atomic<int> done{0};
    auto stream = backend.Open({44100, 2}, audio::StreamRole::kSynth,
                               [&](const audio::QueuedBuffer&) { ++done; });
    ASSERT_TRUE(stream.ok()) << stream.error().Text();
    ASSERT_TRUE(stream.value()->Queue({tone.data(), tone.size() / 2, nullptr}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(done, 1);
}

TEST(MasterVolume, TheLevelWrittenFollowsASoftVolumeControl) {
    const fs::path home =
        fs::path(::testing::TempDir()) / ("alsa-home-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path out = home / "out.raw";
    std::ofstream(home / ".asoundrc")
        << "pcm.tovisink {\n  type file\n  slave.pcm \"null\"\n"
           "  file \""
        << out.string()
        << "\"\n  format \"raw\"\n}\n"
           "pcm.tovisoft {\n  type softvol\n  slave.pcm \"tovisink\"\n"
           "  control { name \"Tovi Test\" card 0 }\n}\n";
    setenv("HOME", home.c_str(), 1);  // before ALSA reads its configuration
    int card = -1;
    if (snd_card_next(&card) != 0 || card < 0)
        GTEST_SKIP() << "no sound card: ALSA keeps a soft volume control on a card's controls";

    auto backend = audio::CreateBackend("alsa:tovisoft");
    ASSERT_TRUE(backend.ok());
    PlayTone(*backend.value());  // the first open makes the control
    std::string why;
    auto volume = mixer::MasterVolume::Open("hw:0", &why, "Tovi Test");
    ASSERT_TRUE(volume) << why;
    EXPECT_EQ(volume->ElementName(), "Tovi Test");

    std::vector<double> levels;
    for (const long value :
         {volume->Maximum(), (volume->Minimum() + volume->Maximum()) / 2, volume->Minimum()}) {
        ASSERT_TRUE(volume->Set(value));
        long read = -1;
        ASSERT_TRUE(volume->Get(read));
        EXPECT_EQ(read, value);
        fs::remove(out);
        PlayTone(*backend.value());
        levels.push_back(RawRms(out));
    }
    EXPECT_GT(levels[0], 5000);
    EXPECT_LT(levels[1], levels[0] * 0.8) << "half the control is quieter";
    EXPECT_LT(levels[2], levels[0] * 0.01) << "the minimum is silent";
}

}  // namespace
}  // namespace tovi
