// What the tests read back from the wav backend's files and from renders:
// the samples, their level, where a live stream sits against a reference,
// and the pitch of a voiced stretch.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tovi::testing {

struct Wav {
    int rate = 0, channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

inline Wav ReadWav(const std::string& path) {
    Wav wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return wav;
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    wav.samples.resize(static_cast<size_t>(
        sf_read_short(file, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size()))));
    sf_close(file);
    return wav;
}

inline double Rms(const int16_t* samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
    return count == 0 ? -1 : std::sqrt(sum / double(count));
}

inline double Rms(const Wav& wav) {
    return Rms(wav.samples.data(), wav.samples.size());
}

// Root mean square of each millisecond from `fromMs`, `count` of them (0
// outside the file).
inline std::vector<double> Envelope(const Wav& wav, int64_t fromMs, int count) {
    std::vector<double> envelope;
    for (int64_t ms = fromMs; ms < fromMs + count; ++ms) {
        const int64_t a = ms * wav.rate / 1000 * wav.channels;
        const int64_t b = (ms + 1) * wav.rate / 1000 * wav.channels;
        double sum = 0;
        for (int64_t i = std::max<int64_t>(0, a); i < b && i < int64_t(wav.samples.size()); ++i)
            sum += double(wav.samples[size_t(i)]) * wav.samples[size_t(i)];
        envelope.push_back(b > a ? std::sqrt(sum / double(b - a)) : 0);
    }
    return envelope;
}

// How many ms later the live file's first `spanMs` sound than `reference`
// from `referenceMs` on: the lag of the best envelope match within ±150 ms.
inline int LagMs(const Wav& live, const Wav& reference, int64_t referenceMs, int spanMs = 3500) {
    constexpr int kMax = 150;
    const std::vector<double> heard = Envelope(live, 0, spanMs);
    const std::vector<double> meant = Envelope(reference, referenceMs - kMax, spanMs + 2 * kMax);
    int best = 0;
    double bestScore = -1;
    for (int lag = -kMax; lag <= kMax; ++lag) {
        double score = 0;
        for (int t = kMax; t < spanMs - kMax; ++t)
            score += heard[size_t(t)] * meant[size_t(t - lag + kMax)];
        if (score > bestScore) bestScore = score, best = lag;
    }
    return best;
}

// The autocorrelation period, in samples, of the 40 ms of 16 kHz mono
// from `at`; 0 where it is not clearly periodic.
inline double PeriodAt(const std::vector<int16_t>& samples, size_t at) {
    constexpr int kWindow = 640, kMin = 16, kMax = 200;  // 80..1000 Hz
    if (at + kWindow + kMax + 2 > samples.size()) return 0.0;
    double energy = 0;
    for (int i = 0; i < kWindow; ++i) energy += double(samples[at + i]) * samples[at + i];
    if (energy < kWindow * 500.0 * 500.0) return 0.0;
    int best = 0;
    double bestR = 0;
    std::vector<double> r(kMax + 2, 0);
    for (int lag = kMin - 1; lag <= kMax + 1; ++lag) {
        for (int i = 0; i < kWindow; ++i)
            r[size_t(lag)] += double(samples[at + i]) * samples[at + i + lag];
        r[size_t(lag)] /= energy;
    }
    for (int lag = kMin; lag <= kMax; ++lag)
        if (r[size_t(lag)] > bestR && r[size_t(lag)] >= r[size_t(lag - 1)] &&
            r[size_t(lag)] >= r[size_t(lag + 1)])
            bestR = r[size_t(lag)], best = lag;
    if (bestR < 0.8) return 0.0;
    const double a = r[size_t(best - 1)], b = r[size_t(best)], c = r[size_t(best + 1)];
    return best + 0.5 * (a - c) / (a - 2 * b + c);
}

// The median ratio of `low`'s periods to `high`'s over every 100 ms where
// both are clearly voiced, and how many such windows there were.
inline std::pair<double, size_t> MedianPitchRatio(const std::vector<int16_t>& low,
                                                  const std::vector<int16_t>& high) {
    std::vector<double> ratios;
    for (size_t at = 0; at + 1000 < std::min(low.size(), high.size()); at += 1600) {
        const double a = PeriodAt(low, at), b = PeriodAt(high, at);
        if (a > 0 && b > 0) ratios.push_back(a / b);
    }
    if (ratios.empty()) return {0.0, 0};
    std::sort(ratios.begin(), ratios.end());
    return {ratios[ratios.size() / 2], ratios.size()};
}

}  // namespace tovi::testing
