/*
 * Sings a string of phonemes as 16-bit audio with a source-filter model and describes each
 * phoneme's place and marks in that audio. SingUnit drives the chain: LayOut turns phonemes into
 * timed segments with formant transitions, MakeEpochs places the glottal closures, Render
 * synthesises at an oversampled rate, and Downsample brings the result to the output rate. Segment
 * boundaries and epochs are both fixed on whole output samples before any sound is made, so the
 * marks come from the plan and are not measured from the audio. The noise and the pitch variation
 * come from the seed, so the same options repeat the same unit. CalibrateGain runs the same chain
 * on a lone vowel to find the scale factor for the samples.
 */
#include "tools/vsdbuild/singer.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine/dictionary_format.h"

namespace tovi::vsd {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The kind decides three things that have to stay in step: how LayOut bends the formants, which
// sources LevelsAt switches on, and which marks SingUnit writes. A new kind without a case in
// SingUnit gets voiced marks over its whole length, and one without a case in LevelsAt stays
// silent.
enum class Kind {
    kPause,
    kVowel,
    kNasal,
    kGlide,            // y, w: the formants glide into the vowel
    kTap,              // r: a short voiced tap with a dip
    kVoicedFricative,  // z, j
    kFricative,        // s, sH, h, hY, f
    kPlosive,          // k, kY, t, p, pY: closure, burst, aspiration
    kAffricate,        // cH, tS: closure, burst, frication
    kVoicedPlosive,    // b, bY, d, dY, g, gY: voice bar, burst
    kClosure,          // q
};

using Formants = std::array<double, 3>;

// The acoustic recipe of one phoneme. Zero switches a part off: without burst no burst is
// rendered, and without nasalZeroHz the nasal branch stays neutral. Where fricHz or fricBwHz is
// zero, LevelsAt puts in a default for the filter. The levels are relative to each other, as the
// final gain is applied after resampling.
struct Sound {
    Kind kind = Kind::kPause;
    Formants freqHz{500, 1500, 2500};
    Formants bwHz{80, 100, 150};
    double nasalZeroHz = 0;  // nasals: the zero of the nasal branch
    double voicing = 0;      // 1 = a vowel's voicing
    double aspiration = 0;   // noise through the formants
    double frication = 0;    // noise through the fricative band-pass
    double fricHz = 0, fricBwHz = 0;
    double burstHz = 0, burstBwHz = 0, burst = 0;
    // Both count from the start of the phoneme, closure first. Together they must fit into
    // RecordedDurationMs of the same phoneme, because SingUnit subtracts the release from the end
    // in unsigned arithmetic. The tightest fit is b and d: 42 + 8 = 50 ms out of 55.
    uint32_t closureMs = 0, burstMs = 0;
    bool palatal = false;  // the next vowel starts from an "I"-like onset
    bool rounded = false;  // the next vowel starts from a "U/O"-like onset
};

// These serve twice: as the formants of some consonants themselves and, through the palatal and
// rounded flags, as the point from which LayOut starts the following vowel.
constexpr Formants kPalatalOnset{300, 2250, 3000};
constexpr Formants kRoundedOnset{330, 800, 2300};

Formants VowelFormants(uint8_t v) {
    switch (v) {
        case kPhA:
            return {750, 1220, 2550};
        case kPhI:
        case kPhSmallI:
            return {350, 2350, 3000};
        case kPhU:
        case kPhSmallU:
            return {340, 1350, 2380};
        case kPhE:
            return {490, 1820, 2560};
        case kPhO:
            return {470, 830, 2450};
        default:
            return {500, 1500, 2500};
    }
}
Formants VowelBandwidths(uint8_t v) {
    switch (v) {
        case kPhA:
            return {90, 100, 160};
        case kPhI:
            return {60, 110, 200};
        default:
            return {70, 100, 160};
    }
}
// Front vowels pull the contact of k and g forward, so SoundOf gives these a higher burst before
// them, for example 3200 Hz instead of 2300 Hz for k.
bool IsFront(uint8_t v) {
    return v == kPhI || v == kPhE || v == kPhSmallI;
}

// Builds the recipe for `id` in the context of `next`, which matters for N, h, k and g. LayOut
// passes the phoneme behind a closure here, so that N before "q k" already takes the velar place.
// An ID without a case keeps the defaults of Sound and is therefore rendered as a pause.
Sound SoundOf(uint8_t id, uint8_t next) {
    Sound s;
    // When the following phoneme is not a vowel there is nothing to anticipate, and the formants
    // of A stand in.
    const Formants nextF = VowelFormants(
        IsVowel(next) || next == kPhSmallI || next == kPhSmallU ? next : uint8_t{kPhA});
    switch (id) {
        case kPhQ:
        case kPhQQ:
            s.kind = Kind::kPause;
            break;
        case kPhA:
        case kPhI:
        case kPhU:
        case kPhE:
        case kPhO:
            s.kind = Kind::kVowel;
            s.freqHz = VowelFormants(id);
            s.bwHz = VowelBandwidths(id);
            s.voicing = 1;
            s.aspiration = 0.015;
            break;
        case kPhSmallI:
        case kPhSmallU:  // devoiced vowels: whispered
            s.kind = Kind::kVowel;
            s.freqHz = VowelFormants(id);
            s.voicing = 0.15;
            s.aspiration = 0.12;
            break;
        case kPhN:
            s.kind = Kind::kVowel;  // a nucleus of its own: it joins its neighbours smoothly
            // Being a kVowel, N also gets the fades next to pauses from LevelsAt. What makes it
            // nasal is the non-zero nasalZeroHz set below in every branch.
            s.bwHz = {70, 220, 280};
            s.voicing = 0.62;
            // The moraic nasal takes the place of the consonant after it: [m]
            // before labials, [n] before alveolars and palatals, [ŋ] before
            // velars, and its own uvular colour before vowels and pauses.
            switch (next) {
                case kPhM:
                case kPhMY:
                case kPhB:
                case kPhBY:
                case kPhP:
                case kPhPY:
                case kPhF:
                    s.freqHz = {270, 1050, 2250};
                    s.nasalZeroHz = 950;
                    break;
                case kPhNn:
                case kPhNY:
                case kPhT:
                case kPhD:
                case kPhDY:
                case kPhS:
                case kPhSH:
                case kPhZ:
                case kPhJ:
                case kPhTS:
                case kPhCH:
                case kPhR:
                case kPhRY:
                    s.freqHz = {270, 1650, 2650};
                    s.nasalZeroHz = 1700;
                    break;
                case kPhK:
                case kPhKY:
                case kPhG:
                case kPhGY:
                    s.freqHz = {270, 1900, 2400};
                    s.nasalZeroHz = 3000;
                    break;
                default:
                    s.freqHz = {280, 1250, 2350};
                    s.nasalZeroHz = 2400;
                    break;
            }
            break;
        case kPhM:
        case kPhMY:
        case kPhNn:
        case kPhNY:
            s.kind = Kind::kNasal;
            s.voicing = 0.55;
            s.bwHz = {70, 220, 280};
            if (id == kPhM) {
                s.freqHz = {270, 1050, 2250};
                s.nasalZeroHz = 950;
            }
            if (id == kPhMY) {
                s.freqHz = {270, 1500, 2600};
                s.nasalZeroHz = 1100;
                s.palatal = true;
            }
            if (id == kPhNn) {
                s.freqHz = {270, 1650, 2650};
                s.nasalZeroHz = 1700;
            }
            if (id == kPhNY) {
                s.freqHz = {270, 2100, 2900};
                s.nasalZeroHz = 2000;
                s.palatal = true;
            }
            break;
        case kPhY:
            s.kind = Kind::kGlide;
            s.freqHz = kPalatalOnset;
            s.bwHz = {60, 110, 200};
            s.voicing = 0.85;
            s.palatal = true;
            break;
        case kPhW:
            s.kind = Kind::kGlide;
            s.freqHz = kRoundedOnset;
            s.voicing = 0.85;
            s.rounded = true;
            break;
        case kPhR:
        case kPhRY:
            s.kind = Kind::kTap;
            s.freqHz = id == kPhR ? Formants{360, 1500, 2300} : Formants{320, 2050, 2800};
            s.bwHz = {100, 130, 200};
            s.voicing = 0.75;
            s.palatal = id == kPhRY;
            break;
        case kPhZ:
        case kPhJ:
            s.kind = Kind::kVoicedFricative;
            s.freqHz = id == kPhZ ? Formants{300, 1700, 2600} : Formants{300, 2100, 2850};
            s.voicing = 0.5;
            s.frication = id == kPhZ ? 0.10 : 0.11;
            s.fricHz = id == kPhZ ? 5600 : 3300;
            s.fricBwHz = id == kPhZ ? 2400 : 1800;
            s.palatal = id == kPhJ;
            break;
        case kPhS:
        case kPhSH:
        case kPhF:
        case kPhH:
        case kPhHY:
            s.kind = Kind::kFricative;
            if (id == kPhS) {
                s.frication = 0.30;
                s.fricHz = 5800;
                s.fricBwHz = 2600;
                s.freqHz = {300, 1700, 2600};
            }
            if (id == kPhSH) {
                s.frication = 0.28;
                s.fricHz = 3300;
                s.fricBwHz = 2000;
                s.freqHz = {300, 2100, 2850};
                s.palatal = true;
            }
            if (id == kPhF) {
                s.frication = 0.06;
                s.fricHz = 1600;
                s.fricBwHz = 5000;
                s.aspiration = 0.05;
                s.freqHz = {300, 900, 2200};
            }
            if (id == kPhH) {
                s.aspiration = 0.22;
                s.freqHz = nextF;
                s.bwHz = {180, 200, 250};
            }
            if (id == kPhHY) {
                s.frication = 0.13;
                s.fricHz = 3800;
                s.fricBwHz = 1800;
                s.aspiration = 0.08;
                s.freqHz = kPalatalOnset;
                s.palatal = true;
            }
            break;
        case kPhK:
        case kPhKY:
        case kPhT:
        case kPhP:
        case kPhPY:
            s.kind = Kind::kPlosive;
            // Voiceless plosives: a closure, then a bright burst and its
            // aspiration, long enough (with the vowel's formants gliding in)
            // that they are not heard as their voiced partners. k and kY are
            // sung short (at most 38 ms), so their closure is the shortest.
            s.closureMs = id == kPhP || id == kPhPY ? 45 : id == kPhT ? 40 : 30;
            s.aspiration = 0.2;
            if (id == kPhK) {
                s.freqHz = {300, std::max(1600.0, nextF[1] + 250), nextF[2]};
                s.burstHz = IsFront(next) ? 3200 : 2300;
                s.burstBwHz = 1800;
                s.burst = 0.9;
                s.burstMs = 22;
            }
            if (id == kPhKY) {
                s.freqHz = kPalatalOnset;
                s.burstHz = 3400;
                s.burstBwHz = 1800;
                s.burst = 0.9;
                s.burstMs = 22;
                s.palatal = true;
            }
            if (id == kPhT) {
                s.freqHz = {300, 1700, 2600};
                s.burstHz = 4800;
                s.burstBwHz = 3500;
                s.burst = 0.8;
                s.burstMs = 14;
            }
            if (id == kPhP) {
                s.freqHz = {300, 900, 2200};
                s.burstHz = 2000;
                s.burstBwHz = 3500;
                s.burst = 0.6;
                s.burstMs = 12;
            }
            if (id == kPhPY) {
                s.freqHz = kPalatalOnset;
                s.burstHz = 2800;
                s.burstBwHz = 3000;
                s.burst = 0.6;
                s.burstMs = 12;
                s.palatal = true;
            }
            break;
        case kPhCH:
        case kPhTS:
            s.kind = Kind::kAffricate;
            s.closureMs = 38;
            s.burstMs = 6;
            s.burst = 0.45;
            s.burstHz = id == kPhCH ? 3300 : 5000;
            s.burstBwHz = 2000;
            s.frication = id == kPhCH ? 0.28 : 0.30;
            s.fricHz = id == kPhCH ? 3300 : 5800;
            s.fricBwHz = id == kPhCH ? 2000 : 2600;
            s.freqHz = id == kPhCH ? kPalatalOnset : Formants{300, 1700, 2600};
            s.palatal = id == kPhCH;
            break;
        case kPhB:
        case kPhBY:
        case kPhD:
        case kPhDY:
        case kPhG:
        case kPhGY:
        case kPhX:
        case kPhXY:
            s.kind = Kind::kVoicedPlosive;
            s.voicing = 0.6;
            s.closureMs = 42;  // the voice bar; the release follows
            s.burstMs = 8;
            s.burst = 0.22;
            if (id == kPhB) {
                s.freqHz = {260, 900, 2200};
                s.burstHz = 1100;
                s.burstBwHz = 2000;
            }
            if (id == kPhBY) {
                s.freqHz = kPalatalOnset;
                s.burstHz = 2200;
                s.burstBwHz = 2000;
                s.palatal = true;
            }
            if (id == kPhD) {
                s.freqHz = {260, 1700, 2600};
                s.burstHz = 4000;
                s.burstBwHz = 2400;
            }
            if (id == kPhDY) {
                s.freqHz = kPalatalOnset;
                s.burstHz = 3500;
                s.burstBwHz = 2000;
                s.palatal = true;
            }
            if (id == kPhG || id == kPhX) {
                s.freqHz = {260, std::max(1600.0, nextF[1] + 250), nextF[2]};
                s.burstHz = IsFront(next) ? 2700 : 1700;
                s.burstBwHz = 800;
                s.burstMs = 10;
            }
            if (id == kPhGY || id == kPhXY) {
                s.freqHz = kPalatalOnset;
                s.burstHz = 2900;
                s.burstBwHz = 900;
                s.burstMs = 12;
                s.palatal = true;
            }
            break;
        case kPhq:
            // All levels stay at zero here. Whether the closure is silent or hissing depends on
            // the segment after it, which LevelsAt looks up.
            s.kind = Kind::kClosure;
            break;
        default:
            break;
    }
    return s;
}

// N counts as a nucleus too, since SoundOf gives it the vowel kind. It therefore glides to and
// from its neighbours like a vowel.
bool IsNucleus(Kind k) {
    return k == Kind::kVowel;
}
bool IsSilentEdge(Kind k) {
    return k == Kind::kPause;
}

// Second-order resonator with unity gain at 0 Hz (cascade formant filter).
struct Resonator {
    // The history y1, y2 survives a call to Set, so Render can retune a running filter without
    // restarting it. Before the first Set the filter passes its input unchanged.
    double a = 1, b = 0, c = 0, y1 = 0, y2 = 0;
    void Set(double freqHz, double bwHz, double rateHz) {
        // The bandwidth sets the pole radius: wider means a smaller r and a faster decay. At 96000
        // Hz a bandwidth of 100 Hz gives r = 0.9967. Any positive bandwidth keeps r below 1 and
        // the filter stable. With a = 1 - b - c a constant input comes out unchanged.
        const double r = std::exp(-kPi * bwHz / rateHz);
        c = -r * r;
        b = 2 * r * std::cos(2 * kPi * freqHz / rateHz);
        a = 1 - b - c;
    }
    double Run(double x) {
        const double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The matching zero pair (also unity gain at 0 Hz).
struct AntiResonator {
    double a = 1, b = 0, c = 0, x1 = 0, x2 = 0;
    void Set(double freqHz, double bwHz, double rateHz) {
        Resonator r;
        r.Set(freqHz, bwHz, rateHz);
        // This inverts the resonator's recursion: y = a x + b y1 + c y2 is solved for x. A
        // resonator followed by this filter with the same settings therefore gives back its input,
        // which Render relies on outside nasals. The division is defined because a is at least (1
        // - r) squared, above zero for a positive bandwidth.
        a = 1 / r.a;
        b = -r.b / r.a;
        c = -r.c / r.a;
    }
    double Run(double x) {
        const double y = a * x + b * x1 + c * x2;
        x2 = x1;
        x1 = x;
        return y;
    }
};

// Band-pass with 0 dB at its centre, for noise sources.
struct BandPass {
    // There is no b1 because that coefficient is zero in this form; x1 is kept only to become x2.
    // Until Set is called all coefficients are zero and the output is silence.
    double b0 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    void Set(double freqHz, double bwHz, double rateHz) {
        const double w0 = 2 * kPi * freqHz / rateHz;
        // The quotient freqHz / bwHz is the filter's Q, so neither value may be zero. For 5600 Hz
        // and 2400 Hz it is about 2.3.
        const double alpha = std::sin(w0) / (2 * (freqHz / bwHz));
        const double a0 = 1 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2 * std::cos(w0) / a0;
        a2 = (1 - alpha) / a0;
    }
    double Run(double x) {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A linear congruential generator that relies on unsigned arithmetic wrapping at 32 bits. Each
// consumer creates its own, so extra draws in Render cannot move the epochs. Adding or removing a
// draw shifts all later values of that stream and with them the rendered samples.
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
    double Next() {  // uniform in [-1, 1)
        state_ = state_ * 1664525u + 1013904223u;
        // The low eight bits are dropped because they repeat with short periods in such a
        // generator. The remaining 24 bits map 0 to -1 and 16777215 to just under 1.
        return (state_ >> 8) * (2.0 / 16777216.0) - 1.0;
    }

  private:
    uint32_t state_;
};

// A Gaussian from two uniforms (Box-Muller); deterministic for a seed.
double Gauss(Noise& noise) {
    // The lower bound keeps the logarithm finite when the draw is exactly -1. It also limits the
    // result to about 7.4 standard deviations.
    const double u1 = std::max(1e-12, 0.5 * (noise.Next() + 1.0));
    const double u2 = 0.5 * (noise.Next() + 1.0);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * kPi * u2);
}

// One period of the Liljencrants-Fant glottal flow derivative over normalised
// time [0, 1): the flow opens at 0, peaks at kLfTp, and the closure at kLfTe
// is the sharp negative excitation (the epoch); an exponential return phase
// of time constant kLfTa follows. Alpha is solved so that the flow returns to
// where it started (zero net area). Peak excitation is -1.
constexpr double kLfTp = 0.42, kLfTe = 0.58, kLfTa = 0.018;
constexpr size_t kLfPoints = 4096;

// Built on the first call and shared by all later renders. The table holds the pulse at the middle
// of 4096 equal steps, so a lookup needs only a multiplication instead of exponentials for each
// sample.
const std::array<double, kLfPoints>& LfTable() {
    static const std::array<double, kLfPoints> table = [] {
        // Return phase: epsilon * ta = 1 - exp(-epsilon * (1 - te)).
        double eps = 1 / kLfTa;
        // Solves the equation above by repeated substitution. As the exponential is tiny here
        // (about 1e-10 for the start value 55.6), the value settles almost at once near 1 / kLfTa.
        for (int i = 0; i < 50; ++i) eps = (1 - std::exp(-eps * (1 - kLfTe))) / kLfTa;
        auto fill = [&](double alpha, std::array<double, kLfPoints>& t) {
            const double wg = kPi / kLfTp;
            // Scales the open phase so that it reaches exactly -1 at kLfTe. The sine is already
            // negative there, since 0.58 is past the zero crossing at 0.42, so e0 is positive and
            // the pulse begins with a positive lobe. The return phase starts from -1 as well,
            // which makes the two pieces meet without a step.
            const double e0 = -1 / (std::exp(alpha * kLfTe) * std::sin(wg * kLfTe));
            double area = 0;
            for (size_t k = 0; k < kLfPoints; ++k) {
                const double x = (k + 0.5) / kLfPoints;
                t[k] = x < kLfTe ? e0 * std::exp(alpha * x) * std::sin(wg * x)
                                 : -(std::exp(-eps * (x - kLfTe)) - std::exp(-eps * (1 - kLfTe))) /
                                       (eps * kLfTa);
                area += t[k];
            }
            return area;
        };
        std::array<double, kLfPoints> t{};
        double lo = -20, hi = 40;  // area falls as alpha grows
        // Bisection: a positive area means alpha is still too small, so the lower bound moves up.
        // Eighty halvings of an interval of 60 go beyond the precision of a double. Each trial
        // overwrites t, which is why the table is filled once more with the final value.
        for (int i = 0; i < 80; ++i) {
            const double mid = 0.5 * (lo + hi);
            (fill(mid, t) > 0 ? lo : hi) = mid;
        }
        fill(0.5 * (lo + hi), t);
        return t;
    }();
    return table;
}

// The glottal epochs of a unit, in output samples, and the amplitude of the
// pulse that closes at each. Periods vary a little from one to the next
// (jitter) and drift slowly around the nominal period; amplitudes vary per
// period (shimmer) and drift slowly. Epochs fall on whole output samples, so
// the pitch marks are the true closures.
struct GlottalEpochs {
    // Both vectors have the same length. Entry 0 is the start of the unit and only serves as the
    // left end of the first period; the first pulse belongs to entry 1.
    std::vector<uint32_t> at;
    std::vector<double> amplitude;
};

constexpr double kBreath = 0.26;      // aspiration mixed into voicing, at the pulse's scale
constexpr double kHighBranch = 0.65;  // level of the parallel formants above 5 kHz
constexpr double kJitter = 0.0055;    // standard deviation of a period, relative
constexpr double kShimmer = 0.02;     // standard deviation of an amplitude, relative

// Runs until an epoch lies more than two nominal periods beyond the end of the unit, so that
// Render finds a pulse for the last samples too.
GlottalEpochs MakeEpochs(uint32_t totalSamples, const SingerOptions& o) {
    Noise noise(o.seed * 40503u + 977u);
    const double phase1 = kPi * (noise.Next() + 1), phase2 = kPi * (noise.Next() + 1),
                 phase3 = kPi * (noise.Next() + 1);
    GlottalEpochs g;
    const double period = o.periodSamples;
    double e = 0;
    g.at.push_back(0);
    g.amplitude.push_back(1);
    while (e <= totalSamples + 2 * period) {
        const double t = e / o.outputRateHz;  // seconds into the unit
        // Two slow sines with random phases move the pitch by at most 1.1 percent; the jitter
        // comes on top. For a nominal period of 200 samples that is a drift of up to 2.2 samples
        // and a jitter of 1.1 samples standard deviation, while the clamp holds each period
        // between 180 and 220.
        const double drift = 0.007 * std::sin(2 * kPi * 0.4 * t + phase1) +
                             0.004 * std::sin(2 * kPi * 1.3 * t + phase2);
        const double length = std::clamp(period * (1 + drift) * (1 + kJitter * Gauss(noise)),
                                         0.9 * period, 1.1 * period);
        // Rounding the step keeps e a whole number, so the later cast loses nothing. The minimum
        // of 20 guarantees progress: a period of 20 could otherwise be clamped down to 18.
        e += std::max(20.0, std::round(length));
        const double level = 1 + 0.05 * std::sin(2 * kPi * 0.55 * t + phase3);
        g.at.push_back(static_cast<uint32_t>(e));
        g.amplitude.push_back(level * std::clamp(1 + kShimmer * Gauss(noise), 0.85, 1.15));
    }
    return g;
}

// A raised-cosine step: 0 up to x = 0, 0.5 in the middle, 1 from x = 1. Arguments outside the
// range are allowed, and callers use that to hold the end value once a fade is over.
double Smooth(double x) {
    return 0.5 - 0.5 * std::cos(kPi * std::clamp(x, 0.0, 1.0));
}

Formants Mix(const Formants& a, const Formants& b, double w) {
    return {a[0] + (b[0] - a[0]) * w, a[1] + (b[1] - a[1]) * w, a[2] + (b[2] - a[2]) * w};
}

// One phoneme laid out on the internal time line (internal samples).
struct Segment {
    // start, end and release are whole multiples of the oversampling factor, so they convert back
    // to output samples without rounding. A transition length of 0 means that there is no
    // transition on that side, and the matching startF or endF is then not read.
    uint8_t id = kPhQ;
    Sound sound;
    int64_t start = 0, end = 0;
    int64_t release = 0;  // plosives and affricates: end of the closure
    // Formant transitions: value at the start / end and their lengths.
    Formants startF{}, endF{};
    int64_t leftLen = 0, rightLen = 0;
};

struct Layout {
    std::vector<Segment> segments;
    std::vector<uint32_t> boundaries;  // output samples, one more than segments
    int64_t total = 0;                 // internal samples
};

// Works in three passes whose order matters. The first fixes times and sounds, the second gives
// the nuclei their transitions, and the third lets voiced consonants copy the end points that the
// second has set. The times are complete before any transition is computed because transition
// lengths are limited by segment lengths.
Layout LayOut(const std::vector<uint8_t>& phonemes, const SingerOptions& o) {
    Layout l;
    const double outPerMs = o.outputRateHz / 1000.0;
    const int64_t up = o.oversample;
    uint32_t ms = 0;
    l.boundaries.push_back(0);
    for (size_t i = 0; i < phonemes.size(); ++i) {
        const uint8_t next = i + 1 < phonemes.size() ? phonemes[i + 1] : uint8_t{kPhQ};
        // A closure before a fricative is held frication: it takes the fricative's noise.
        const uint8_t after = next == kPhq && i + 2 < phonemes.size() ? phonemes[i + 2] : next;
        Segment s;
        s.id = phonemes[i];
        s.sound = SoundOf(s.id, after);
        const bool edge = i == 0 || i + 1 == phonemes.size();
        // Milliseconds are summed first and each boundary is rounded from the sum, so rounding
        // errors do not pile up over a long unit. At 22050 Hz, Q A k end at 100, 400 and 472 ms,
        // which gives 2205, 8820 and 10408 samples.
        ms += RecordedDurationMs(s.id, next, edge);
        l.boundaries.push_back(static_cast<uint32_t>(std::lround(ms * outPerMs)));
        s.start = int64_t{l.boundaries[i]} * up;
        s.end = int64_t{l.boundaries[i + 1]} * up;
        // The closure is rounded to whole output samples before it is scaled up. For sounds
        // without a closure the release falls on the start.
        s.release = s.start + static_cast<int64_t>(std::lround(s.sound.closureMs * outPerMs)) * up;
        s.startF = s.endF = s.sound.freqHz;
        l.segments.push_back(s);
    }
    const double perMs = outPerMs * up;
    for (size_t i = 0; i < l.segments.size(); ++i) {
        Segment& s = l.segments[i];
        const int64_t len = s.end - s.start;
        const Segment* prev = i > 0 ? &l.segments[i - 1] : nullptr;
        const Segment* next = i + 1 < l.segments.size() ? &l.segments[i + 1] : nullptr;
        // After a pause or a closure the vowel begins at its own formants, as no audible voice
        // leads into it.
        if (IsNucleus(s.sound.kind) && prev && !IsSilentEdge(prev->sound.kind) &&
            prev->sound.kind != Kind::kClosure) {
            if (IsNucleus(prev->sound.kind)) {
                s.startF = Mix(prev->sound.freqHz, s.sound.freqHz, 0.5);
                s.leftLen = std::min<int64_t>(static_cast<int64_t>(40 * perMs), len * 2 / 5);
            } else {
                // The vowel starts between the consonant's locus and its own target. For k before
                // A the second formant starts at 1600 + 0.35 * (1220 - 1600) = 1467 Hz; for kY the
                // palatal onset takes over and it starts near 1890 Hz. Palatal and rounded onsets
                // get the longer glide because they begin further from many targets.
                Formants onset = prev->sound.palatal   ? kPalatalOnset
                                 : prev->sound.rounded ? kRoundedOnset
                                                       : prev->sound.freqHz;
                s.startF =
                    Mix(onset, s.sound.freqHz, prev->sound.kind == Kind::kGlide ? 0.3 : 0.35);
                const double ms = prev->sound.palatal || prev->sound.rounded ? 70 : 50;
                s.leftLen = std::min<int64_t>(static_cast<int64_t>(ms * perMs), len / 2);
            }
        }
        if (IsNucleus(s.sound.kind) && next && !IsSilentEdge(next->sound.kind)) {
            if (IsNucleus(next->sound.kind)) {
                s.endF = Mix(s.sound.freqHz, next->sound.freqHz, 0.5);
                s.rightLen = std::min<int64_t>(static_cast<int64_t>(40 * perMs), len * 2 / 5);
            } else {
                // The vowel already leans towards the consonant behind a geminate closure, since
                // the closure has no formants of its own. Before s, the second formant of A moves
                // from 1220 to 1220 + 0.4 * 480 = 1412 Hz in the last 30 ms.
                const Segment* target = next;
                if (next->sound.kind == Kind::kClosure && i + 2 < l.segments.size())
                    target = &l.segments[i + 2];
                if (target->sound.kind != Kind::kPause && target->sound.kind != Kind::kClosure) {
                    s.endF = Mix(s.sound.freqHz, target->sound.freqHz, 0.4);
                    s.rightLen = std::min<int64_t>(static_cast<int64_t>(30 * perMs), len / 3);
                }
            }
        }
    }
    // Voiced consonants continue the formant tracks of the nuclei around them:
    // a jump in a resonator's frequency while the voice runs through it would
    // be heard as a click.
    for (size_t i = 0; i < l.segments.size(); ++i) {
        Segment& s = l.segments[i];
        const Kind k = s.sound.kind;
        if (k != Kind::kNasal && k != Kind::kGlide && k != Kind::kTap &&
            k != Kind::kVoicedFricative) {
            continue;
        }
        const int64_t len = s.end - s.start;
        // Glides and taps spend their whole length in motion, half towards their own formants and
        // half away. The other voiced consonants move for two fifths at each end and hold their
        // formants for the fifth between. End points are copied from the neighbouring nucleus, not
        // recomputed, so both sides agree exactly at the boundary.
        const bool glide = k == Kind::kGlide || k == Kind::kTap;
        if (i > 0 && IsNucleus(l.segments[i - 1].sound.kind) && l.segments[i - 1].rightLen > 0) {
            s.startF = l.segments[i - 1].endF;
            s.leftLen = glide ? len / 2 : len * 2 / 5;
        }
        if (i + 1 < l.segments.size() && IsNucleus(l.segments[i + 1].sound.kind) &&
            l.segments[i + 1].leftLen > 0) {
            s.endF = l.segments[i + 1].startF;
            s.rightLen = glide ? len / 2 : len * 2 / 5;
        }
    }
    l.total = l.segments.empty() ? 0 : l.segments.back().end;
    return l;
}

// Source levels of one segment at internal sample n, before smoothing.
struct Levels {
    double voicing = 0, aspiration = 0, frication = 0, voiceBar = 0, nasal = 0;
    double fricHz = 4000, fricBwHz = 2000;
};

// Gives the targets for one control point. Steps between and inside segments are allowed here
// because Render smooths the levels with Ramp afterwards.
Levels LevelsAt(const Layout& l, size_t i, int64_t n, double perMs) {
    const Segment& s = l.segments[i];
    Levels v;
    // The fricative filter is retuned and run even where there is no frication. With zeros,
    // BandPass::Set would divide 0 by 0, and the resulting NaN would survive the multiplication by
    // a zero level and spoil the output.
    v.fricHz = s.sound.fricHz > 0 ? s.sound.fricHz : 4000;
    v.fricBwHz = s.sound.fricBwHz > 0 ? s.sound.fricBwHz : 2000;
    const double x = double(n - s.start) / double(std::max<int64_t>(1, s.end - s.start));
    switch (s.sound.kind) {
        case Kind::kPause:
            break;
        case Kind::kVowel: {
            v.voicing = s.sound.voicing;
            v.aspiration = s.sound.aspiration;
            v.nasal = s.sound.nasalZeroHz > 0 ? 1 : 0;
            // A singer's onset after a pause and release before one.
            const bool afterPause = i == 0 || IsSilentEdge(l.segments[i - 1].sound.kind);
            const bool beforePause =
                i + 1 == l.segments.size() || IsSilentEdge(l.segments[i + 1].sound.kind);
            // The fades are 25 ms in and 35 ms out and are multiplied, so a short vowel between
            // two pauses gets both. A vowel next to a consonant keeps its full level up to the
            // boundary.
            double g = 1;
            if (afterPause) g *= Smooth(double(n - s.start) / (25 * perMs));
            if (beforePause) g *= Smooth(double(s.end - n) / (35 * perMs));
            v.voicing *= g;
            v.aspiration *= g;
            break;
        }
        case Kind::kNasal:
            v.voicing = s.sound.voicing;
            v.nasal = 1;
            break;
        case Kind::kGlide:
            v.voicing = s.sound.voicing;
            break;
        case Kind::kTap:
            // The voice drops to 45 percent in the middle of the tap, for r from 9 to 21 ms of its
            // 30 ms, so the level falls from 0.75 to about 0.34.
            v.voicing = s.sound.voicing * (x > 0.3 && x < 0.7 ? 0.45 : 1.0);
            break;
        case Kind::kVoicedFricative:
            v.voicing = s.sound.voicing;
            // The first fifth is voice alone, 16 ms for z, so the hiss sets in after the vowel has
            // moved away.
            v.frication = x < 0.2 ? 0 : s.sound.frication;
            break;
        case Kind::kFricative:
            v.frication = s.sound.frication;
            v.aspiration = s.sound.aspiration;
            break;
        case Kind::kPlosive:
            // Aspiration waits until the burst is over; Render adds the burst itself. For t that
            // is 40 + 14 = 54 ms into the sound, which leaves 21 ms of aspiration before the
            // vowel.
            if (n >= s.release + static_cast<int64_t>(s.sound.burstMs * perMs)) {
                v.aspiration = s.sound.aspiration;
            }
            break;
        case Kind::kAffricate:
            if (n >= s.release + static_cast<int64_t>(s.sound.burstMs * perMs)) {
                v.frication = s.sound.frication;
            }
            break;
        case Kind::kVoicedPlosive:
            // Behind the closed mouth only a low hum gets out, so the normal voicing stays at zero
            // until the release and the voice bar replaces it.
            if (n < s.release) {
                v.voiceBar = 0.3;
            } else {
                v.voicing = s.sound.voicing;
            }
            break;
        case Kind::kClosure: {
            const Segment* next = i + 1 < l.segments.size() ? &l.segments[i + 1] : nullptr;
            // SingUnit applies the same test when it chooses between an unvoiced and a closure
            // mark. Change both together, or the marks will no longer describe the sound.
            if (next && next->sound.kind == Kind::kFricative) {
                v.frication = next->sound.frication;
                v.aspiration = next->sound.aspiration;
                v.fricHz = next->sound.fricHz > 0 ? next->sound.fricHz : 4000;
                v.fricBwHz = next->sound.fricBwHz > 0 ? next->sound.fricBwHz : 2000;
            }
            break;
        }
    }
    return v;
}

Formants FormantsAt(const Segment& s, int64_t n) {
    Formants f = s.sound.freqHz;
    if (s.leftLen > 0 && n < s.start + s.leftLen) {
        f = Mix(s.startF, s.sound.freqHz, Smooth(double(n - s.start) / double(s.leftLen)));
    }
    // Blends from f, not from the sound's own formants, so a transition on the left would be
    // carried on. LayOut keeps the two lengths within the segment in sum, and they therefore do
    // not overlap.
    if (s.rightLen > 0 && n > s.end - s.rightLen) {
        f = Mix(f, s.endF, Smooth(double(n - (s.end - s.rightLen)) / double(s.rightLen)));
    }
    return f;
}

// Moving average over 2r + 1 control points: turns level steps into ramps.
std::vector<double> Ramp(const std::vector<double>& x, int r) {
    std::vector<double> out(x.size());
    double sum = 0;
    const int n = static_cast<int>(x.size());
    auto at = [&](int i) { return i < 0 || i >= n ? 0.0 : x[i]; };
    // The sum is built once and then moved along by adding the point that enters and subtracting
    // the one that leaves. Points outside the vector count as zero. With r = 1 the step 0, 0, 3, 3
    // becomes 0, 1, 2, 2.
    for (int i = -r; i <= r; ++i) sum += at(i);
    for (int i = 0; i < n; ++i) {
        out[i] = sum / (2 * r + 1);
        sum += at(i + r + 1) - at(i - r);
    }
    return out;
}

// Renders the unit at the internal rate, one glottal pulse per epoch.
std::vector<float> Render(const Layout& l, const GlottalEpochs& epochs, const SingerOptions& o) {
    const double rate = double(o.outputRateHz) * o.oversample;
    const double perMs = rate / 1000.0;
    const int64_t up = o.oversample;
    const std::array<double, kLfPoints>& lf = LfTable();
    constexpr int64_t kStep = 16;  // control points every 16 internal samples
    // The two extra points cover the rounded-down division and the right neighbour that the
    // interpolation reads.
    const size_t points = static_cast<size_t>(l.total / kStep + 2);

    std::vector<double> voicing(points), aspiration(points), frication(points), voiceBar(points),
        nasal(points), fricHz(points), fricBw(points);
    std::vector<Formants> formants(points), bandwidths(points);
    std::vector<double> zeroHz(points);
    size_t seg = 0;
    for (size_t p = 0; p < points; ++p) {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(p) * kStep, l.total - 1);
        while (seg + 1 < l.segments.size() && n >= l.segments[seg].end) ++seg;
        const Segment& s = l.segments[seg];
        const Levels v = LevelsAt(l, seg, n, perMs);
        voicing[p] = v.voicing;
        aspiration[p] = v.aspiration;
        frication[p] = v.frication;
        voiceBar[p] = v.voiceBar;
        nasal[p] = v.nasal;
        fricHz[p] = v.fricHz;
        fricBw[p] = v.fricBwHz;
        formants[p] = FormantsAt(s, n);
        bandwidths[p] = s.sound.bwHz;
        // After smoothing, the nasal level starts to rise before the nasal segment begins. Taking
        // the zero frequency of the coming nasal already now lets the zero move straight to its
        // place. The 1500 Hz has no effect while the nasal level is zero.
        zeroHz[p] = s.sound.nasalZeroHz > 0
                        ? s.sound.nasalZeroHz
                        : (seg + 1 < l.segments.size() && l.segments[seg + 1].sound.nasalZeroHz > 0
                               ? l.segments[seg + 1].sound.nasalZeroHz
                               : 1500);
    }
    const int rampPoints = static_cast<int>(4 * perMs / kStep);  // ramps of about 8 ms
    voicing = Ramp(voicing, rampPoints);
    // Noise gets half the ramp of the voice, about 4 ms, so that consonants keep a crisper start.
    aspiration = Ramp(aspiration, rampPoints / 2);
    frication = Ramp(frication, rampPoints / 2);
    voiceBar = Ramp(voiceBar, rampPoints);
    nasal = Ramp(nasal, rampPoints);

    Noise noise(o.seed);
    // Formants 4 to 8 are fixed; the upper ones keep the spectrum up to
    // 8 kHz, which a cascade ending at F5 would cut off.
    std::array<Resonator, 8> cascade;
    Resonator nasalPole, voiceBarFilter;
    AntiResonator nasalZero;
    BandPass fricFilter, burstFilter;
    cascade[3].Set(3500, 250, rate);
    cascade[4].Set(4500, 300, rate);
    cascade[5].Set(5500, 400, rate);
    cascade[6].Set(6500, 500, rate);
    cascade[7].Set(7400, 600, rate);
    voiceBarFilter.Set(220, 90, rate);
    // A parallel branch above the cascade: the tract's resonances above
    // 5 kHz, which the cascade's roll-off would bury, keep the voice's
    // spectrum reaching the top of the band.
    BandPass highFormant1, highFormant2;
    highFormant1.Set(5900, 1800, rate);
    highFormant2.Set(7300, 1600, rate);
    double tilt = 0, previousPulse = 0, previousShelf = 0;
    std::vector<float> out(static_cast<size_t>(l.total));
    seg = 0;
    // The pulse that closes at epoch k opens kLfTe of its period before it.
    size_t k = 1;
    auto openingOf = [&](size_t j) {
        const double length = double(epochs.at[j] - epochs.at[j - 1]) * up;
        return double(epochs.at[j]) * up - kLfTe * length;
    };
    for (int64_t n = 0; n < l.total; ++n) {
        const size_t p = static_cast<size_t>(n / kStep);
        if (n % kStep == 0) {
            // Retuning happens once per control step, not per sample, to save the exponentials and
            // cosines. The k of this loop counts formants and hides the pulse index of the same
            // name.
            for (int k = 0; k < 3; ++k) cascade[k].Set(formants[p][k], bandwidths[p][k], rate);
            // The nasal branch: pole at 280 Hz; its zero cancels it outside nasals.
            nasalPole.Set(280, 100, rate);
            // At nasal = 0 the zero sits at 280 Hz with a bandwidth of 100 Hz, exactly on the
            // pole, and the pair passes the signal unchanged. At nasal = 0.5 with a zero at 950 Hz
            // it stands at 615 Hz with a bandwidth of 150 Hz.
            nasalZero.Set(280 + nasal[p] * (zeroHz[p] - 280), 100 + nasal[p] * 100, rate);
            fricFilter.Set(fricHz[p], fricBw[p], rate);
        }
        while (seg + 1 < l.segments.size() && n >= l.segments[seg].end) {
            ++seg;
            const Sound& s = l.segments[seg].sound;
            // The burst filter is tuned on entering a segment, which the first segment never does
            // here. That is no loss, because a unit starts with a pause.
            if (s.burst > 0) burstFilter.Set(s.burstHz, s.burstBwHz, rate);
        }
        const double frac = double(n % kStep) / kStep;
        auto lerp = [&](const std::vector<double>& v) {
            return v[p] + (v[std::min(p + 1, points - 1)] - v[p]) * frac;
        };

        // Flow derivative of the current glottal pulse (open phase, closure
        // on the epoch, return phase until the next pulse opens).
        while (k + 1 < epochs.at.size() && double(n) >= openingOf(k + 1)) ++k;
        const double length = double(epochs.at[k] - epochs.at[k - 1]) * up;
        const double x = (double(n) - openingOf(k)) / length;
        double pulse = 0;
        bool open = false;
        // x is negative before the very first pulse opens, and the source is then silent apart
        // from noise.
        if (x >= 0 && x < 1) {
            pulse = epochs.amplitude[k] *
                    lf[std::min(kLfPoints - 1, static_cast<size_t>(x * kLfPoints))];
            open = x < kLfTe;
        }
        // Two high shelves on the pulse (about +14 dB at 4 kHz, +20 dB at 8 kHz):
        // the bare pulse and five cascaded formants leave too little above
        // 3 kHz to sound bright.
        const double shelf1 = pulse + 3.0 * (pulse - previousPulse);
        previousPulse = pulse;
        tilt = shelf1 + 3.0 * (shelf1 - previousShelf);
        previousShelf = shelf1;
        // Breath through the open glottis: noise that rises while it is open,
        // mixed with the voicing.
        const double openPhase = open ? 1.0 : 0.3;
        // One noise value feeds both breath and aspiration, and the frication and burst below draw
        // their own.
        const double white = noise.Next();
        const double breath = lerp(voicing) * kBreath * white * openPhase;
        const double source = lerp(voicing) * tilt + breath +
                              lerp(aspiration) * white * openPhase * 0.8 +
                              (lerp(voicing) == 0 ? lerp(aspiration) * white * 0.4 : 0.0);
        double y = nasalZero.Run(nasalPole.Run(source));
        for (auto& r : cascade) y = r.Run(y);
        y += kHighBranch * (highFormant1.Run(source) + 0.7 * highFormant2.Run(source));
        // The voice bar takes the bare pulse, because the voicing in the source is zero during the
        // closure, and it bypasses the formants. This filter and the fricative filter run on every
        // sample, even at level zero, so their history is current when the level rises.
        y += lerp(voiceBar) * voiceBarFilter.Run(tilt);
        y += lerp(frication) * fricFilter.Run(noise.Next()) * 6.0;

        const Segment& s = l.segments[seg];
        if (s.sound.burst > 0 && n >= s.release) {
            const double t = double(n - s.release) / perMs;  // ms since release
            const double len = std::max<double>(1, s.sound.burstMs);
            if (t < len * 1.5) {
                // The burst rises within 0.4 ms and then decays by a factor of e cubed over its
                // nominal length. It is cut off at one and a half lengths, where about 1 percent
                // is left: for t, 21 ms after the release.
                const double env = std::min(1.0, t / 0.4) * std::exp(-3.0 * t / len);
                y += s.sound.burst * env * burstFilter.Run(noise.Next()) * 6.0;
            }
        }
        out[static_cast<size_t>(n)] = static_cast<float>(y);
    }
    return out;
}

Result<std::vector<float>> Downsample(const std::vector<float>& in, const SingerOptions& o,
                                      size_t outFrames) {
    // The spare frames give the resampler room to deliver slightly more than expected. The later
    // resize brings the length to exactly outFrames, so it matches the last boundary; frames that
    // were not written stay zero.
    std::vector<float> out(outFrames + 16, 0.0f);
    const double outRate = o.outputRateHz;
    const double inRate = outRate * o.oversample;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Linear phase, so every epoch stays on its output sample. The passband
    // ends where the dictionary comes out closest to the one the earlier
    // resampler made: their voice streams differ by 73 dB below the voice.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_LINEAR_PHASE, 0);
    quality.passband_end = 0.9315;
    size_t produced = 0;
    const soxr_error_t err =
        soxr_oneshot(inRate, outRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(),
                     &produced, &io, &quality, nullptr);
    if (err != nullptr) return Result<std::vector<float>>::Fail(err);
    out.resize(outFrames);
    return out;
}

std::vector<uint32_t> EpochsAround(const GlottalEpochs& g, uint32_t begin, uint32_t end,
                                   uint32_t limit) {
    // The marks are centred on the epochs in [begin, end); the record also
    // needs the epoch before and after them.
    size_t first = 1;
    while (first + 1 < g.at.size() && g.at[first] < begin) ++first;
    std::vector<uint32_t> epochs;
    for (size_t j = first - 1; j < g.at.size() && g.at[j] <= limit; ++j) {
        epochs.push_back(g.at[j]);
        if (g.at[j] >= end) break;
    }
    return epochs;
}

}  // namespace

// These lengths set the whole time line through LayOut. Pauses inside a unit are longer than the
// two at its edges. Shortening a plosive or an affricate needs a look at closureMs and burstMs in
// SoundOf, which are not scaled along. IDs without a case get 80 ms.
uint32_t RecordedDurationMs(uint8_t id, uint8_t next, bool edgePause) {
    switch (id) {
        case kPhQ:
        case kPhQQ:
            return edgePause ? 100 : 130;
        case kPhA:
        case kPhI:
        case kPhU:
        case kPhE:
        case kPhO:
            return 300;
        case kPhSmallI:
        case kPhSmallU:
            return 80;
        case kPhN:
            return 240;
        case kPhq:
            return 90;
        case kPhK:
            return 72;
        case kPhKY:
            return 76;
        case kPhT:
            return 75;
        case kPhP:
            return 75;
        case kPhPY:
            return 85;
        case kPhCH:
            return 115;
        case kPhTS:
            return 110;
        case kPhS:
            return 100;
        case kPhSH:
            return 110;
        case kPhH:
            return 65;
        case kPhHY:
            return 80;
        case kPhF:
            return 75;
        case kPhZ:
            return 80;
        case kPhJ:
            return 85;
        case kPhNn:
            return 55;
        case kPhNY:
            return 60;
        case kPhM:
            return 60;
        case kPhMY:
            return 65;
        case kPhR:
            return 30;
        case kPhRY:
            return 40;
        case kPhY:
            return 55;
        case kPhW:
            return 55;
        case kPhB:
        case kPhD:
            return 55;
        case kPhBY:
        case kPhDY:
            return 62;
        case kPhG:
        case kPhX:
            return 60;
        case kPhGY:
        case kPhXY:
            return 66;
        default:
            (void)next;
            return 80;
    }
}

// Returns the samples together with one entry per phoneme, in the same order, whose ranges join
// without gaps and cover the unit.
Result<UnitDescription> SingUnit(const std::vector<uint8_t>& phonemes, const SingerOptions& o) {
    using Made = Result<UnitDescription>;
    // The smallest unit accepted is two pauses. The final pause also leaves room for the epoch
    // that the marks of the last voiced sound need after its end.
    if (phonemes.size() < 2 || !IsPause(phonemes.front()) || !IsPause(phonemes.back())) {
        return Made::Fail("a unit must start and end with a pause");
    }
    // Checked before anything is computed: the oversampling factor is a divisor below, a rate of
    // zero would give a unit without samples, and MakeEpochs does not step by less than 20
    // samples.
    if (o.oversample == 0 || o.periodSamples < 20 || o.outputRateHz == 0) {
        return Made::Fail("singer options out of range");
    }
    const Layout layout = LayOut(phonemes, o);
    const uint32_t total = layout.boundaries.back();
    const GlottalEpochs epochs = MakeEpochs(total, o);
    const std::vector<float> internal = Render(layout, epochs, o);
    auto down = Downsample(internal, o, total);
    if (!down.ok()) return Made::Fail("resampling failed: " + down.error().message);
    // Without a positive gain each call renders the calibration vowel again. When many units are
    // made with the same options, calling CalibrateGain once and passing its result as the gain
    // saves that work and gives the same level.
    const double gain = o.gain > 0 ? o.gain : CalibrateGain(o);

    UnitDescription unit;
    unit.samples.resize(total);
    for (uint32_t i = 0; i < total; ++i) {
        // Louder peaks are limited, not wrapped around, and the range is symmetric, so -32768 does
        // not occur.
        unit.samples[i] = static_cast<int16_t>(
            std::clamp<long>(std::lround(down.value()[i] * gain), -32767, 32767));
    }
    const double outPerMs = o.outputRateHz / 1000.0;
    for (size_t i = 0; i < layout.segments.size(); ++i) {
        const Segment& s = layout.segments[i];
        const uint32_t begin = layout.boundaries[i], end = layout.boundaries[i + 1];
        const uint32_t release = static_cast<uint32_t>(s.release / o.oversample);
        // The burst is rounded on its own, so its end is limited to the end of the phoneme;
        // otherwise the unsigned length of a following mark could wrap.
        const uint32_t burstEnd =
            std::min(end, release + static_cast<uint32_t>(std::lround(s.sound.burstMs * outPerMs)));
        EntryDescription e;
        e.phonemeId = s.id;
        e.startSample = begin;
        e.endSample = end;
        auto voiced = [&](uint32_t from, uint32_t to) {
            return VoicedMarks{EpochsAround(epochs, from, to, total)};
        };
        // The marks of an entry follow each other without gaps from begin to end. For cH at 48000
        // Hz the closure takes 1824 samples, the burst 288 and the frication 3408, together the
        // 5520 samples of 115 ms.
        switch (s.sound.kind) {
            case Kind::kPause:
                e.marks = {ClosureMark{end - begin}};
                break;
            case Kind::kFricative:
                e.marks = {UnvoicedMark{begin, static_cast<uint16_t>(end - begin)}};
                break;
            case Kind::kPlosive:
                // The burst mark of a plosive runs to the end and includes the aspiration, unlike
                // that of an affricate, whose frication gets an unvoiced mark of its own.
                e.marks = {ClosureMark{release - begin},
                           BurstMark{release, static_cast<uint16_t>(end - release)}};
                break;
            case Kind::kAffricate:
                e.marks = {ClosureMark{release - begin},
                           BurstMark{release, static_cast<uint16_t>(burstEnd - release)},
                           UnvoicedMark{burstEnd, static_cast<uint16_t>(end - burstEnd)}};
                break;
            case Kind::kVoicedPlosive:
                // Only the voice bar gets pitch marks. The part from the release on is one burst
                // mark, although the voice already sets in there.
                e.marks = {voiced(begin, release),
                           BurstMark{release, static_cast<uint16_t>(end - release)}};
                break;
            case Kind::kClosure: {
                const bool fricativeNext = i + 1 < layout.segments.size() &&
                                           layout.segments[i + 1].sound.kind == Kind::kFricative;
                if (fricativeNext) {
                    e.marks = {UnvoicedMark{begin, static_cast<uint16_t>(end - begin)}};
                } else {
                    e.marks = {ClosureMark{end - begin}};
                }
                break;
            }
            // Vowels, N, nasals, glides, taps and voiced fricatives carry pitch marks over their
            // whole length.
            default:
                e.marks = {voiced(begin, end)};
                break;
        }
        unit.entries.push_back(std::move(e));
    }
    return unit;
}

// Finds the factor that brings the vowel A to options.vowelARms. It renders A between two pauses
// directly, not through SingUnit, which would call back here when no gain is set. If resampling
// fails or the vowel is silent, the factor is 1.
double CalibrateGain(const SingerOptions& options) {
    SingerOptions o = options;
    o.gain = 1;
    const Layout layout = LayOut({kPhQ, kPhA, kPhQ}, o);
    auto down = Downsample(Render(layout, MakeEpochs(layout.boundaries.back(), o), o), o,
                           layout.boundaries.back());
    if (!down.ok()) return 1;
    // The sustained middle half of the vowel.
    const uint32_t b = layout.boundaries[1], e = layout.boundaries[2];
    double sum = 0;
    // Leaving out a quarter at each end keeps the fades next to the pauses out of the measurement.
    // At 48000 Hz the vowel covers samples 4800 to 19200, and 8400 to 15600 are measured.
    const uint32_t from = b + (e - b) / 4, to = e - (e - b) / 4;
    for (uint32_t i = from; i < to; ++i) sum += double(down.value()[i]) * down.value()[i];
    const double rms = std::sqrt(sum / (to - from));
    // The gain scales the finished samples linearly, so one division is enough: a measured level
    // of 0.05 and a target of 3000 give 60000.
    return rms > 0 ? options.vowelARms / rms : 1;
}

}  // namespace tovi::vsd
