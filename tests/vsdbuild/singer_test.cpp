#include "tools/vsdbuild/singer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <variant>

#include "engine/dictionary_format.h"

namespace tovi::vsd {
namespace {

constexpr uint32_t kPeriod = 97;

UnitDescription Sing(const std::vector<uint8_t>& phonemes) {
    auto unit = SingUnit(phonemes, SingerOptions{});
    EXPECT_TRUE(unit.ok()) << unit.error().message;
    return unit.ok() ? unit.value() : UnitDescription{};
}

double Rms(const std::vector<int16_t>& x, uint32_t from, uint32_t to) {
    double sum = 0;
    for (uint32_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / std::max(1u, to - from));
}

// Amplitude of the harmonic at `hz` over [from, to), Hann-windowed.
double Harmonic(const std::vector<int16_t>& x, uint32_t from, uint32_t to, double hz) {
    double re = 0, im = 0;
    const double n = to - from;
    for (uint32_t i = from; i < to; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i - from) / n);
        re += w * x[i] * std::cos(2 * M_PI * hz * i / 16000);
        im += w * x[i] * std::sin(2 * M_PI * hz * i / 16000);
    }
    return std::hypot(re, im);
}

// Frequency of the strongest harmonic in [loHz, hiHz].
double Peak(const std::vector<int16_t>& x, uint32_t from, uint32_t to, double loHz, double hiHz) {
    const double f0 = 16000.0 / kPeriod;
    double best = 0, bestHz = 0;
    for (double hz = f0 * std::ceil(loHz / f0); hz <= hiHz; hz += f0) {
        const double a = Harmonic(x, from, to, hz);
        if (a > best) {
            best = a;
            bestHz = hz;
        }
    }
    return bestHz;
}

TEST(Singer, EpochsAreTheGlottalClosuresOfTheOutput) {
    const UnitDescription u = Sing({kPhQ, kPhA, kPhQ});
    const auto& a = u.entries[1];
    const auto& w = std::get<VoicedMarks>(a.marks.at(0)).epochSamples;
    ASSERT_GE(w.size(), 10u);
    // The closure excites the tract: folded onto the time since the epoch
    // before, the steepest slope comes right after the marks.
    std::vector<double> slope(2 * kPeriod, 0);
    for (size_t i = 1; i + 1 < w.size(); ++i) {
        if (w[i] < a.startSample + 800 || w[i + 1] > a.endSample - 800) continue;
        for (uint32_t n = w[i]; n < w[i + 1]; ++n)
            slope[n - w[i]] += std::abs(u.samples[n + 1] - u.samples[n]);
    }
    const auto steepest = std::max_element(slope.begin(), slope.end()) - slope.begin();
    EXPECT_LE(steepest, 6);
    // A living voice: periods near the nominal one that differ a little from
    // each other, never a fixed loop.
    double sum = 0, change = 0;
    std::set<uint32_t> lengths;
    for (size_t i = 1; i < w.size(); ++i) {
        const uint32_t length = w[i] - w[i - 1];
        EXPECT_GE(length, kPeriod * 9 / 10);
        EXPECT_LE(length, kPeriod * 11 / 10);
        sum += length;
        lengths.insert(length);
        if (i > 1) change += std::abs(double(length) - double(w[i - 1] - w[i - 2]));
    }
    const double mean = sum / double(w.size() - 1);
    EXPECT_NEAR(mean, kPeriod, kPeriod * 0.02);
    EXPECT_GE(lengths.size(), 2u);
    const double jitter = change / double(w.size() - 2) / mean;
    EXPECT_GT(jitter, 0.001);
    EXPECT_LT(jitter, 0.02);
    // The marks cover the vowel, with the epoch before and after it.
    for (size_t i = 1; i + 1 < w.size(); ++i) {
        EXPECT_GE(w[i], a.startSample);
        EXPECT_LT(w[i], a.endSample);
    }
    EXPECT_LT(w.front(), a.startSample);
    EXPECT_GE(w.back(), a.endSample);
}

TEST(Singer, PeriodsDifferFromOneToTheNext) {
    // Regression: every period was a copy of the one before (correlation
    // 1.0), a frozen buzz. Breath noise and shimmer keep neighbours apart.
    const UnitDescription u = Sing({kPhQ, kPhA, kPhQ});
    const auto& a = u.entries[1];
    const auto& w = std::get<VoicedMarks>(a.marks.at(0)).epochSamples;
    double worst = -1;
    for (size_t i = 2; i + 1 < w.size(); ++i) {
        if (w[i - 1] < a.startSample + 800 || w[i + 1] > a.endSample - 800) continue;
        const uint32_t n = std::min(w[i] - w[i - 1], w[i + 1] - w[i]);
        double xy = 0, xx = 0, yy = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const double x = u.samples[w[i - 1] + k], y = u.samples[w[i] + k];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        worst = std::max(worst, xy / std::sqrt(xx * yy));
    }
    EXPECT_LT(worst, 0.999);
    EXPECT_GT(worst, 0.9) << "still one vowel";
}

// Share of the energy of x[from, to) between loHz and hiHz.
double BandShare(const std::vector<int16_t>& x, uint32_t from, uint32_t to, double loHz,
                 double hiHz) {
    const uint32_t n = to - from;
    double band = 0, all = 0;
    for (uint32_t bin = 1; bin < n / 2; ++bin) {
        const double hz = 16000.0 * bin / n;
        double re = 0, im = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
            re += w * x[from + i] * std::cos(2 * M_PI * bin * i / n);
            im += w * x[from + i] * std::sin(2 * M_PI * bin * i / n);
        }
        const double e = re * re + im * im;
        all += e;
        if (hz >= loHz && hz < hiHz) band += e;
    }
    return band / all;
}

TEST(Singer, VoiceReachesTheTopOfTheBandAndPlosivesAreBright) {
    // Regression: nothing voiced above about 5.9 kHz, and a dull "k" burst
    // with an eighth of its energy above 3 kHz that was heard as "g".
    const UnitDescription u = Sing({kPhQ, kPhA, kPhK, kPhA, kPhT, kPhA, kPhP, kPhA, kPhQ});
    const auto& a = u.entries[1];
    const double top = BandShare(u.samples, a.startSample + 1000, a.startSample + 3048, 5500, 8000);
    EXPECT_GT(10 * std::log10(top), -30.0) << "5.5-8 kHz against the whole vowel";
    struct Case {
        size_t entry;
        double minShareAbove3k;
    };
    for (const Case& c : {Case{2, 0.35}, Case{4, 0.5}, Case{6, 0.25}}) {
        const auto& e = u.entries[c.entry];
        const BurstMark burst = std::get<BurstMark>(e.marks[1]);
        EXPECT_GE(burst.lengthSamples, 16000u * 30 / 1000)
            << "burst and aspiration of entry " << c.entry;
        EXPECT_GT(BandShare(u.samples, burst.startSample, burst.startSample + 256, 3000, 8000),
                  c.minShareAbove3k)
            << "entry " << c.entry;
    }
}

TEST(Singer, PitchMarksFollowEachPhonemesKind) {
    const UnitDescription u =
        Sing({kPhQ, kPhK, kPhA, kPhS, kPhA, kPhB, kPhO, kPhN, kPhCH, kPhI, kPhQ});
    ASSERT_EQ(u.entries.size(), 11u);
    const double vowelRms = Rms(u.samples, u.entries[2].startSample, u.entries[2].endSample);
    for (size_t i = 0; i + 1 < u.entries.size(); ++i) {
        EXPECT_EQ(u.entries[i].endSample, u.entries[i + 1].startSample);  // contiguous
    }
    auto kinds = [](const EntryDescription& e) {
        std::string k;
        for (const MarkRecord& m : e.marks) k += "QPSW"[m.index()];
        return k;
    };
    const char* expected[] = {"Q", "QP", "W", "S", "W", "WP", "W", "W", "QPS", "W", "Q"};
    for (size_t i = 0; i < u.entries.size(); ++i) EXPECT_EQ(kinds(u.entries[i]), expected[i]) << i;

    // k: a silent closure, then the burst from the release to the vowel.
    const EntryDescription& k = u.entries[1];
    const uint32_t closure = std::get<ClosureMark>(k.marks[0]).lengthSamples;
    const BurstMark burst = std::get<BurstMark>(k.marks[1]);
    EXPECT_EQ(burst.startSample, k.startSample + closure);
    EXPECT_EQ(burst.startSample + burst.lengthSamples, k.endSample);
    EXPECT_LT(Rms(u.samples, k.startSample + 160, burst.startSample), vowelRms * 0.02);
    EXPECT_GT(Rms(u.samples, burst.startSample, burst.startSample + 160), vowelRms * 0.05);
    // s: one unvoiced stretch over the whole phoneme; cH: closure, burst, frication.
    const UnvoicedMark s = std::get<UnvoicedMark>(u.entries[3].marks[0]);
    EXPECT_EQ(s.startSample, u.entries[3].startSample);
    EXPECT_EQ(s.lengthSamples, u.entries[3].endSample - u.entries[3].startSample);
    const EntryDescription& ch = u.entries[8];
    const auto chBurst = std::get<BurstMark>(ch.marks[1]);
    const auto chFric = std::get<UnvoicedMark>(ch.marks[2]);
    EXPECT_EQ(ch.startSample + std::get<ClosureMark>(ch.marks[0]).lengthSamples,
              chBurst.startSample);
    EXPECT_EQ(chBurst.startSample + chBurst.lengthSamples, chFric.startSample);
    EXPECT_EQ(chFric.startSample + chFric.lengthSamples, ch.endSample);
    // b: voice bar periods from the closure up to the release, then its burst
    // to the vowel. (A voice bar without periods would leave the engine only
    // the burst, stretched with silence.)
    const EntryDescription& b = u.entries[5];
    const auto& bar = std::get<VoicedMarks>(b.marks[0]).epochSamples;
    const BurstMark bBurst = std::get<BurstMark>(b.marks[1]);
    EXPECT_GE(bar.size(), 2u + 5);  // at least five marks
    EXPECT_GE(bar[1], b.startSample);
    EXPECT_LT(bar[bar.size() - 2], bBurst.startSample);
    EXPECT_EQ(bBurst.startSample + bBurst.lengthSamples, b.endSample);
    EXPECT_GT(Rms(u.samples, b.startSample, bBurst.startSample), vowelRms * 0.05);
}

TEST(Singer, VowelsHaveTheirFormantsInOrder) {
    struct Formants {
        double f1, f2;
    };
    auto measure = [](uint8_t vowel) {
        const UnitDescription u = Sing({kPhQ, vowel, kPhQ});
        const auto& e = u.entries[1];
        const uint32_t from = e.startSample + 600, to = e.endSample - 600;
        const double f1 = Peak(u.samples, from, to, 200, 1000);
        double f2 = 0, best = 0;
        for (double hz = 700; hz <= 2800; hz += 16000.0 / kPeriod) {
            if (std::abs(hz - f1) < 250) continue;
            const double a = Harmonic(u.samples, from, to, hz);
            if (a > best) {
                best = a;
                f2 = hz;
            }
        }
        return Formants{f1, f2};
    };
    const Formants a = measure(kPhA), i = measure(kPhI), u = measure(kPhU), e = measure(kPhE),
                   o = measure(kPhO);
    // Open A, mid E and O, close I and U; front I and E, back O; unrounded U
    // sits between O and E.
    EXPECT_GT(a.f1, 600);
    EXPECT_GT(a.f1, e.f1);
    EXPECT_GT(e.f1, i.f1);
    EXPECT_LT(i.f1, 400);
    EXPECT_LT(u.f1, 450);
    EXPECT_GT(i.f2, 2000);
    EXPECT_GT(i.f2, e.f2);
    EXPECT_GT(e.f2, u.f2);
    EXPECT_GT(u.f2, o.f2);
    EXPECT_GT(a.f2, o.f2);
    EXPECT_LT(o.f2, 1000);
}

TEST(Singer, LevelIsCalibratedAndBoundariesHaveNoClicks) {
    const UnitDescription u =
        Sing({kPhQ, kPhA, kPhI, kPhM, kPhA, kPhS, kPhO, kPhN, kPhR, kPhE, kPhQ, kPhU, kPhQ});
    const auto& a = u.entries[1];
    EXPECT_NEAR(Rms(u.samples, a.startSample + 500, a.endSample - 500), 2470, 2470 * 0.1);
    int16_t peak = 0;
    for (int16_t x : u.samples) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(x)));
    EXPECT_LT(peak, 30000);
    // Around each boundary the waveform moves no faster than inside steady vowels.
    auto maxStep = [&](uint32_t from, uint32_t to) {
        int step = 0;
        for (uint32_t n = from + 1; n < to; ++n)
            step = std::max(step, std::abs(u.samples[n] - u.samples[n - 1]));
        return step;
    };
    int steady = 0;
    for (size_t i : {1, 2, 4, 5, 6, 9}) {  // vowels and the fricative's own noise
        steady =
            std::max(steady, maxStep(u.entries[i].startSample + 400, u.entries[i].endSample - 400));
    }
    for (size_t i = 1; i < u.entries.size(); ++i) {
        const uint32_t b = u.entries[i].startSample;
        EXPECT_LE(maxStep(b - 32, b + 32), steady * 1.2) << "boundary before entry " << i;
    }
    EXPECT_EQ(Sing({kPhQ, kPhS, kPhA, kPhQ}).samples, Sing({kPhQ, kPhS, kPhA, kPhQ}).samples);
}

TEST(Singer, RejectsUnitsWithoutPausesAtBothEnds) {
    EXPECT_FALSE(SingUnit({kPhA, kPhQ}, SingerOptions{}).ok());
    EXPECT_FALSE(SingUnit({kPhQ, kPhK, kPhA}, SingerOptions{}).ok());
    EXPECT_FALSE(SingUnit({kPhQ}, SingerOptions{}).ok());
}

}  // namespace
}  // namespace tovi::vsd
