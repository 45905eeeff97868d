// Measurements of rendered stereo notes for the synthesiser tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovi::synth::testing {

// The mono mix of an interleaved stereo buffer.
inline std::vector<float> Mono(const std::vector<float>& stereo) {
    std::vector<float> mono(stereo.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    return mono;
}

inline double Rms(const std::vector<float>& x, size_t begin = 0, size_t end = SIZE_MAX) {
    end = std::min(end, x.size());
    if (begin >= end) return 0.0;
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += double{x[i]} * x[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

inline double Db(double ratio) {
    return 20.0 * std::log10(std::max(ratio, 1e-9));
}

// Level in dB per window of `windowFrames`.
inline std::vector<double> EnvelopeDb(const std::vector<float>& mono, size_t windowFrames) {
    std::vector<double> env;
    for (size_t at = 0; at + windowFrames <= mono.size(); at += windowFrames)
        env.push_back(Db(Rms(mono, at, at + windowFrames)));
    return env;
}

// Fundamental frequency of [begin, end) by normalised autocorrelation over
// lags for 40..2000 Hz, refined by parabolic interpolation; 0 when nothing
// periodic is found.
inline double PitchHz(const std::vector<float>& mono, size_t begin, size_t end, double rateHz) {
    end = std::min(end, mono.size());
    const size_t minLag = static_cast<size_t>(rateHz / 2000.0);
    const size_t maxLag = static_cast<size_t>(rateHz / 40.0);
    if (end <= begin + 2 * maxLag) return 0.0;
    const size_t n = end - begin - maxLag;
    std::vector<double> r(maxLag + 2, 0.0);
    double energy = 0;
    for (size_t i = 0; i < n; ++i) energy += double{mono[begin + i]} * mono[begin + i];
    if (energy <= 0) return 0.0;
    for (size_t lag = minLag; lag <= maxLag + 1; ++lag) {
        double sum = 0, e2 = 0;
        for (size_t i = 0; i < n; ++i) {
            sum += double{mono[begin + i]} * mono[begin + i + lag];
            e2 += double{mono[begin + i + lag]} * mono[begin + i + lag];
        }
        r[lag] = sum / std::sqrt(energy * e2 + 1e-30);
    }
    // The first peak close to the best one, so that octave errors fall low.
    double best = 0;
    for (size_t lag = minLag + 1; lag <= maxLag; ++lag) best = std::max(best, r[lag]);
    if (best < 0.5) return 0.0;
    for (size_t lag = minLag + 1; lag <= maxLag; ++lag) {
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            double denom = a - 2 * b + c;
            double shift = denom != 0 ? 0.5 * (a - c) / denom : 0.0;
            return rateHz / (static_cast<double>(lag) + shift);
        }
    }
    return 0.0;
}

inline double Cents(double hz, double referenceHz) {
    return 1200.0 * std::log2(hz / referenceHz);
}

}  // namespace tovi::synth::testing
