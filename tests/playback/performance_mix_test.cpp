// The balance of the performance, measured as a listener's meter does
// (libebur128): the voice a few LU above the band while it sings, the whole
// near -16 LUFS, and no peak between samples above -1 dBTP. On the default
// song, on the guitar-only sample, whose band alone is several dB thinner
// and takes the gain live playback gives it, and on the two songs whose
// bands differ most under the voice: touge's guitar chords, loud, and
// yuzuki's electone pad, soft.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "platform/settings/tovi_env.h"
#include "playback/performance_render.h"
#include "song/song_object.h"
#include "voice/open_voice_engine.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

struct Loudness {
    double integratedLufs = 0;
    double truePeakDbtp = 0;
    std::vector<double> shortTermLufs;  // every 100 ms
};

// Feeds the samples in 100 ms steps and reads the short-term loudness after each, so entry i
// describes the moment (i + 1) * 100 ms. A tail shorter than one step is not measured.
Loudness Measure(const std::vector<int16_t>& interleaved) {
    // The deleter passes the address of its own copy because ebur128_destroy takes a pointer to
    // the state pointer.
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(2, kPerformanceRateHz,
                     EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    Loudness out;
    const size_t step = kPerformanceRateHz / 10;
    for (size_t f = 0; f + step <= interleaved.size() / 2; f += step) {
        ebur128_add_frames_short(state.get(), interleaved.data() + 2 * f, step);
        // Silence stays at minus infinity here; the test drops such band entries with isfinite
        // before subtracting.
        double st = -HUGE_VAL;
        ebur128_loudness_shortterm(state.get(), &st);
        out.shortTermLufs.push_back(st);
    }
    ebur128_loudness_global(state.get(), &out.integratedLufs);
    double peak = 0, right = 0;
    ebur128_true_peak(state.get(), 0, &peak);
    ebur128_true_peak(state.get(), 1, &right);
    // The louder channel counts. The 1e-9 floor keeps log10 off zero: digital silence reads -180
    // dBTP, and a peak of 0.891 reads about -1.
    out.truePeakDbtp = 20 * std::log10(std::max({peak, right, 1e-9}));
    return out;
}

// `song` names both the sample file and the test instance, so it must be unique and made of
// letters, digits or underscores.
struct MixCase {
    const char* song;
    bool guitarOnly;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of MixCase.
void PrintTo(const MixCase& c, std::ostream* os) {
    *os << c.song;
}

class PerformanceMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(PerformanceMix, VoiceSitsAFewLuAboveTheBandAndTheWholeNearMinus16Lufs) {
    const std::string data = TOVI_DATA_DIR;
    VoiceEngine* engine = OpenVoiceEngineAt(data + "/dic/pelund006b.vsd");
    if (!engine) GTEST_SKIP() << "the data kit has no voice dictionary";
    const fs::path folder = fs::temp_directory_path() / ("tovi-mix-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::copy_file(data + "/sample/" + GetParam().song + ".enka", folder / "song.enka");
    {
        // Built on the engine, so the enclosing block destroys the song before VoiceEngineClose.
        CUSongDataX song(engine);
        ASSERT_TRUE(song.Load((folder / "song.enka").string(), true,
                              {data + "/music", std::string(tovi::kDefaultDigestSalt)}));
        ASSERT_EQ(song.GetRecord().guitarOnly != 0, GetParam().guitarOnly);
        PerformanceRequest request;
        request.accompanimentGain = synth::AccompanimentGain(song.GetRecord().guitarOnly != 0);
        request.accompaniment = song.GetAccompanimentScore();
        song.GetInstrumentFiles(data + "/dls", request.instrumentFiles);
        request.voice = song.GetVocalGenerator();
        request.threads = 2;
        auto whole = RenderPerformance(request);
        ASSERT_TRUE(whole) << whole.error().Text();
        // Copied after the gain and thread count are set, so each part alone is rendered with the
        // same settings as the whole.
        PerformanceRequest voiceOnly = request;
        voiceOnly.accompaniment = nullptr;
        auto voice = RenderPerformance(voiceOnly);
        PerformanceRequest bandOnly = request;
        bandOnly.voice = nullptr;
        auto band = RenderPerformance(bandOnly);
        ASSERT_TRUE(voice && band);

        const Loudness mix = Measure(whole->interleaved);
        EXPECT_NEAR(mix.integratedLufs, -16.0, 1.0);
        EXPECT_LE(mix.truePeakDbtp, -1.0);
        const Loudness v = Measure(voice->interleaved);
        const Loudness b = Measure(band->interleaved);
        std::vector<double> above;
        // A short-term window spans 3 s, so entry 29 is the first full one and the loop starts
        // just past it. Windows where the voice is 15 LU or more below its own integrated level
        // count as pauses: with a voice at -18 LUFS, those at -33 or lower are skipped. A voice at
        // -18 over a band at -21 adds 3.
        for (size_t i = 30; i < std::min(v.shortTermLufs.size(), b.shortTermLufs.size()); ++i)
            if (v.shortTermLufs[i] > v.integratedLufs - 15 && std::isfinite(b.shortTermLufs[i]))
                above.push_back(v.shortTermLufs[i] - b.shortTermLufs[i]);
        ASSERT_FALSE(above.empty());
        // The median keeps a few extreme windows from deciding the result. With an even count this
        // takes the upper middle value, the third smallest of four.
        std::nth_element(above.begin(), above.begin() + above.size() / 2, above.end());
        const double median = above[above.size() / 2];
        EXPECT_GE(median, 2.0) << "the voice over the band while it sings";
        EXPECT_LE(median, 4.0) << "the voice over the band while it sings";
    }
    VoiceEngineClose(engine);
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(SampleSongs, PerformanceMix,
                         ::testing::Values(MixCase{"tovilane", false}, MixCase{"sakaba", true},
                                           MixCase{"touge", false}, MixCase{"yuzuki", false}),
                         [](const auto& info) { return std::string(info.param.song); });

}  // namespace
}  // namespace tovi
