#include "platform/synth/audible_release.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>

namespace tovi::synth {
namespace {

// FluidSynth's range for the release time (its default is the shortest);
// a release below -7200 (16 ms) is taken as that, which some versions do.
constexpr double kShortestReleaseTimecents = -7200;
constexpr double kDefaultReleaseTimecents = -12000;
// The 4th-order interpolation can overshoot a wave's peak a little.
constexpr double kInterpolationMarginDb = 1.0;

// The most the modulators to a generator can move it, either way.
double ModulatorReach(const DlsPlayRegion& region, int gen) {
    double reach = 0;
    for (const VoiceMod& mod : region.mods)
        if (mod.destination == gen) reach += std::fabs(mod.amount);
    return reach;
}

}  // namespace

double ReleaseSeconds(double timecents) {
    return std::exp2(std::clamp(timecents, kShortestReleaseTimecents, kLongestReleaseTimecents) /
                     1200.0);
}

double LongestReleaseSeconds(const DlsPlayRegion& region) {
    return ReleaseSeconds(region.gens.Or(GEN_VOLENVRELEASE, kDefaultReleaseTimecents) +
                          ModulatorReach(region, GEN_VOLENVRELEASE));
}

double LoudestLevelDb(const DlsPlayRegion& region, float wavePeak, int velocity, double gain,
                      double channelDb) {
    if (wavePeak <= 0 || gain <= 0) return -HUGE_VAL;
    // Attenuation in centibels, at least what the region sets less what its
    // own modulators can take off. FluidSynth's default modulator adds
    // velocity's concave curve, (velocity / 127)^2 in amplitude, unless a
    // region's modulator to attenuation may have taken its place; volume and
    // expression only ever add to it, and are left out.
    double attenuationCb =
        region.gens.Or(GEN_ATTENUATION, 0) - ModulatorReach(region, GEN_ATTENUATION);
    if (ModulatorReach(region, GEN_ATTENUATION) == 0 && velocity > 0)
        attenuationCb += 400.0 * std::log10(127.0 / std::min(velocity, 127));
    // FluidSynth never amplifies through attenuation.
    attenuationCb = std::max(0.0, attenuationCb);
    // The tremolo swings the level either way; the filter's resonance lifts
    // the frequencies at its cut-off.
    const double tremoloCb =
        std::fabs(region.gens.Or(GEN_MODLFOTOVOL, 0)) + ModulatorReach(region, GEN_MODLFOTOVOL);
    const double resonanceCb =
        std::max(0.0, region.gens.Or(GEN_FILTERQ, 0)) + ModulatorReach(region, GEN_FILTERQ);
    return 20.0 * std::log10(gain * wavePeak) - attenuationCb / 10.0 + tremoloCb / 10.0 +
           resonanceCb / 10.0 + std::min(0.0, channelDb) + kInterpolationMarginDb;
}

double AudibleReleaseSeconds(const DlsPlayRegion& region, float wavePeak, int velocity, double gain,
                             double channelDb) {
    const double aboveDb =
        LoudestLevelDb(region, wavePeak, velocity, gain, channelDb) - kInaudibleDbfs;
    if (aboveDb <= 0) return 0;
    return LongestReleaseSeconds(region) * std::min(1.0, aboveDb / kReleaseRangeDb);
}

double ChannelCeilingDb(int volume, int expression) {
    // Both drive attenuation through the concave curve velocity does, each
    // up to 96 dB (at 0).
    auto curveDb = [](int value) {
        return value <= 0 ? -96.0
                          : std::max(-96.0, 40.0 * std::log10(std::min(value, 127) / 127.0));
    };
    return curveDb(volume) + curveDb(expression);
}

std::array<double, 16> ChannelCeilingsDb(const std::vector<FramedMessage>& messages) {
    std::array<int, 16> volume;
    std::array<int, 16> expression;
    volume.fill(100);
    expression.fill(127);
    for (const FramedMessage& m : messages) {
        if ((m.status & 0xF0) != 0xB0) continue;
        const size_t channel = m.status & 0x0F;
        if (m.data1 == 7) volume[channel] = std::max(volume[channel], m.data2 & 0x7F);
        if (m.data1 == 11) expression[channel] = std::max(expression[channel], m.data2 & 0x7F);
    }
    std::array<double, 16> ceilings{};
    for (size_t c = 0; c < ceilings.size(); ++c)
        ceilings[c] = ChannelCeilingDb(volume[c], expression[c]);
    return ceilings;
}

}  // namespace tovi::synth
