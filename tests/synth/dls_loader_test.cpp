// The DLS loader on small collections built in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "platform/synth/audible_release.h"
#include "platform/synth/dls_reader.h"
#include "tests/synth/synth_test_util.h"
#include "tools/dlsconv/dls_model.h"

namespace tovi::synth {
namespace {

using namespace testing;

// One instrument (program 3) over the whole keyboard playing a wave that
// holds `leadFrames` of silence and then a 100-frame saw cycle, the cycle
// looped; unity note 69 plays the wave at its own rate.
std::vector<uint8_t> LoopedSawCollection(
    uint32_t leadFrames, std::vector<dlsconv::DlsConnection> extra = {},
    const std::function<void(dlsconv::DlsCollection&)>& change = {}) {
    dlsconv::DlsCollection c;
    c.name = "saw";
    dlsconv::DlsWave wave;
    wave.unityNote = 69;
    wave.frames.assign(leadFrames, 0);
    for (int i = 0; i < 100; ++i) wave.frames.push_back(static_cast<int16_t>(-12000 + 240 * i));
    for (int i = 0; i < 8; ++i)
        wave.frames.push_back(wave.frames[leadFrames + i]);  // what follows the loop
    c.waves.push_back(wave);
    dlsconv::DlsRegion region;
    region.unityNote = 69;
    region.loop = dlsconv::DlsLoop{dlsconv::kLoopForward, leadFrames, 100};
    region.connections.push_back(
        {dlsconv::kSrcNone, 0, dlsconv::kDstEg1SustainLevel, 0, 1000 << 16});
    region.connections.insert(region.connections.end(), extra.begin(), extra.end());
    dlsconv::DlsInstrument ins;
    ins.name = "saw";
    ins.program = 3;
    ins.regions.push_back(region);
    c.instruments.push_back(ins);
    if (change) change(c);
    return dlsconv::WriteDls(c);
}

// A loop plays exactly the frames its wave names, wherever it starts, and
// at exactly the pitch its length gives. (FluidSynth takes loop points as
// indices into its own copy of a sample, which is not the caller's; points
// given in the wave's frames once played a shifted, shortened loop.)
TEST(DlsLoader, LoopPlaysExactlyTheFramesItNames) {
    for (uint32_t lead : {0u, 9u, 1000u}) {
        auto port = DryPort();
        ASSERT_TRUE(port->LoadCollection(LoopedSawCollection(lead), "saw.dls"));
        port->Send(0xC0, 3);
        port->Send(0xB0, 10, 0);  // hard left, so the left channel is the voice alone
        port->Send(0x90, 69, 127);
        std::vector<float> stereo(2 * 44100);
        port->RenderFloat(stereo.data(), 44100);
        std::vector<float> left(44100);
        for (size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];

        EXPECT_NEAR(PitchHz(left, 22050, 30870, 44100), 441.0, 0.05) << "lead " << lead;
        // One rendered period against the saw, at the best alignment.
        double best = -1;
        for (int shift = 0; shift < 100; ++shift) {
            double dot = 0, a2 = 0, b2 = 0;
            for (int i = 0; i < 100; ++i) {
                double a = left[30000 + static_cast<size_t>(i)];
                double b = -12000 + 240 * ((i + shift) % 100);
                dot += a * b, a2 += a * a, b2 += b * b;
            }
            best = std::max(best, dot / std::sqrt(a2 * b2));
        }
        EXPECT_GT(best, 0.99) << "lead " << lead;
    }
}

// Collection files come from disk: cut short or with bytes flipped, a DLS
// file is either still read whole or refused with string 57620, never read
// past its end; a port that refused one goes on playing what it had.
TEST(DlsLoader, DamagedFilesAreRefusedOrReadSafely) {
    const std::vector<uint8_t> good = KitBytes("05_square.dl_");
    ASSERT_GT(good.size(), 1000u);
    auto port = DryPort();
    ASSERT_TRUE(port->LoadCollection(LoopedSawCollection(0), "saw.dls"));
    std::mt19937 random(20261218);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bad = good;
        if (round % 3 == 0) {
            bad.resize(12 + random() % (good.size() - 12));
        } else {
            for (int flips = 0; flips < 1 + round % 8; ++flips)
                bad[12 + random() % (bad.size() - 12)] ^= 1u << (random() % 8);
        }
        Status status = port->LoadCollection(bad, "bad.dl_");
        if (!status) {
            EXPECT_EQ(status.error().message, kDlsLoadFailedText);
        }
        port->UnloadCollections();
        ASSERT_TRUE(port->LoadCollection(LoopedSawCollection(0), "saw.dls"));
    }
    port->Send(0xC0, 3);
    EXPECT_GT(Rms(PlayNote(*port, 0, 69, 100, 4410, 0)), 1e-3);
}

// A wave rate or a tuning no note can need is refused at load with the
// collection's error, before the synthesiser spends a minute per block on
// it (an 8.4 MHz wave tuned up 267 semitones did); the limits themselves load.
TEST(DlsLoader, RatesAndTuningsBeyondAnyNoteAreRefused) {
    struct Case {
        uint32_t sampleRateHz;
        int16_t waveTuneCents, regionTuneCents;
        bool loads;
    };
    const Case cases[] = {
        {8400000, 26700, 0, false}, {999, 0, 0, false},        {192001, 0, 0, false},
        {1000, 0, 0, true},         {192000, 0, 0, true},      {44100, 12700, -12700, true},
        {44100, 12701, 0, false},   {44100, -26700, 0, false}, {44100, 0, 26700, false},
    };
    for (const Case& c : cases) {
        const auto collection = LoopedSawCollection(0, {}, [&](dlsconv::DlsCollection& d) {
            d.waves[0].sampleRate = c.sampleRateHz;
            d.waves[0].fineTuneCents = c.waveTuneCents;
            d.instruments[0].regions[0].fineTuneCents = c.regionTuneCents;
        });
        auto port = DryPort();
        const Status status = port->LoadCollection(collection, "odd.dls");
        EXPECT_EQ(status.ok(), c.loads)
            << c.sampleRateHz << " Hz, " << c.waveTuneCents << "/" << c.regionTuneCents << " cents";
        if (!status) {
            EXPECT_EQ(status.error().message, kDlsLoadFailedText);
        }
    }
}

// The first difference's level against the level: how bright a sound is.
double BrightnessDb(const std::vector<float>& x) {
    std::vector<float> slope(x.size() - 1);
    for (size_t i = 0; i + 1 < x.size(); ++i) slope[i] = x[i + 1] - x[i];
    return Db(Rms(slope) / Rms(x));
}

// A connection from velocity (inverted, concave) to the filter cutoff plays
// as a modulator: soft notes come out darker than loud ones, and darker than
// the same soft note without it.
TEST(DlsLoader, VelocityConnectionsBecomeModulators) {
    const dlsconv::DlsConnection velocityToCutoff{0x0002, 0, dlsconv::kDstFilterCutoff,
                                                  (1 << 10) | (1 << 15), -4800 << 16};
    auto brightness = [](const std::vector<uint8_t>& collection, int velocity) {
        auto port = DryPort();
        EXPECT_TRUE(port->LoadCollection(collection, "saw.dls"));
        port->Send(0xC0, 3);
        port->Send(0x90, 69, static_cast<uint8_t>(velocity));
        std::vector<float> note = RenderMono(*port, 22050);
        return BrightnessDb(std::vector<float>(note.begin() + 4410, note.end()));
    };
    const auto with = LoopedSawCollection(0, {velocityToCutoff});
    const auto without = LoopedSawCollection(0);
    EXPECT_LT(brightness(with, 20), brightness(with, 127) - 3.0);
    EXPECT_LT(brightness(with, 20), brightness(without, 20) - 3.0);
    EXPECT_NEAR(brightness(with, 127), brightness(without, 127), 0.5);
}

// A 2-second release, for the tests of how long a released voice is heard.
const dlsconv::DlsConnection kTwoSecondRelease{dlsconv::kSrcNone, 0, dlsconv::kDstEg1ReleaseTime, 0,
                                               1200 << 16};

float PeakOf(const std::vector<float>& interleaved) {
    float peak = 0;
    for (float s : interleaved) peak = std::max(peak, std::fabs(s));
    return peak;
}

// The bound on a voice's level holds for what the synthesiser plays, and
// is close to it: velocity, volume and expression count on FluidSynth's own
// curves, from the volume a channel starts with (100).
TEST(AudibleRelease, TheLoudestLevelBoundsWhatPlaysAtEveryVelocityAndVolume) {
    const auto collection = LoopedSawCollection(0, {kTwoSecondRelease});
    const auto parsed = ReadDls(collection);
    ASSERT_TRUE(parsed);
    const DlsPlayRegion& region = parsed->instruments.at(0).regions.at(0);
    const float wavePeak = 12000.0f / 32768;
    struct Case {
        int velocity;
        int volume;  // -1: none sent
        int expression;
    };
    for (const Case& c : {Case{127, -1, 127}, Case{64, -1, 127}, Case{16, -1, 127},
                          Case{127, 127, 127}, Case{100, 64, 127}, Case{100, 127, 40}}) {
        SCOPED_TRACE(::testing::Message() << c.velocity << " " << c.volume << " " << c.expression);
        auto port = DryPort();
        ASSERT_TRUE(port->LoadCollection(collection, "saw.dls"));
        port->Send(0xC0, 3);
        if (c.volume >= 0) port->Send(0xB0, 7, static_cast<uint8_t>(c.volume));
        port->Send(0xB0, 11, static_cast<uint8_t>(c.expression));
        port->Send(0x90, 69, static_cast<uint8_t>(c.velocity));
        std::vector<float> note(2 * 22050);
        port->RenderFloat(note.data(), 22050);
        const double playedDb = 20 * std::log10(PeakOf(note));
        const double boundDb =
            LoudestLevelDb(region, wavePeak, c.velocity, 0.2,
                           ChannelCeilingDb(c.volume >= 0 ? c.volume : 100, c.expression));
        EXPECT_LE(playedDb, boundDb);
        // The centre pan's 3 dB and the margin for interpolation: no more.
        EXPECT_GT(playedDb, boundDb - 5.0);
    }
}

// A port that lets inaudible voices go plays a released note exactly as
// one that does not until the note has fallen below the last bit, and then
// no longer plays it at all.
TEST(AudibleRelease, AReleasedVoiceIsLetGoOnceBelowTheLastBit) {
    const auto collection = LoopedSawCollection(0, {kTwoSecondRelease});
    auto makePort = [&](bool letGo) {
        SynthOptions options;
        options.gain = 0.2;
        options.reverb = false;
        options.chorus = false;
        options.letGoInaudible = letGo;
        auto port = SynthPort::Create(options);
        EXPECT_TRUE(port);
        EXPECT_TRUE((*port)->LoadCollection(collection, "saw.dls"));
        (*port)->Send(0xC0, 3);
        return std::move(port.value());
    };
    auto plain = makePort(false);
    auto letGo = makePort(true);
    constexpr size_t kHold = 4410;
    constexpr size_t kBlock = 441;  // 10 ms
    std::vector<float> a(2 * kBlock), b(2 * kBlock);
    double largestDifference = 0;
    size_t firstDifferentBlock = SIZE_MAX, letGoneBlock = SIZE_MAX;
    for (auto* port : {plain.get(), letGo.get()}) port->Send(0x90, 69, 40);
    for (size_t block = 0; block < 300; ++block) {
        if (block * kBlock == kHold)
            for (auto* port : {plain.get(), letGo.get()}) port->Send(0x80, 69, 0);
        plain->RenderFloat(a.data(), kBlock);
        letGo->RenderFloat(b.data(), kBlock);
        for (size_t i = 0; i < a.size(); ++i) {
            const double d = std::fabs(double{a[i]} - b[i]);
            largestDifference = std::max(largestDifference, d);
            if (d > 0 && firstDifferentBlock == SIZE_MAX) firstDifferentBlock = block;
        }
        if (letGoneBlock == SIZE_MAX && letGo->activeVoiceCount() == 0) letGoneBlock = block;
    }
    // About a second after its release the voice is under -90 dBFS (the
    // note plays at about -45 dBFS); the release itself lasts two.
    ASSERT_NE(letGoneBlock, SIZE_MAX);
    const double letGoneSeconds = (letGoneBlock * kBlock - kHold) / 44100.0;
    EXPECT_GT(letGoneSeconds, 0.8);
    EXPECT_LT(letGoneSeconds, 1.4);
    EXPECT_GE(firstDifferentBlock + 1, letGoneBlock);
    EXPECT_LT(20 * std::log10(largestDifference), kInaudibleDbfs);
    EXPECT_EQ(plain->activeVoiceCount(), 0);  // its release has run out too
}

}  // namespace
}  // namespace tovi::synth
