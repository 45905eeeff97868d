#include "playback/accompaniment_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "playback/accompaniment_schedule.h"

namespace tovi {
namespace {

// Parts left out: the drums, kept light in every arrangement, whose many
// short hits would outweigh the parts that carry the harmony, and the tenor
// saxophone, whose counter-lines answer the voice in the rests between its
// lines rather than play under it.
constexpr int kDrumChannel = 9;
constexpr int kCounterLineChannel = 11;
// The attack energy of the arrangement the base gain was calibrated on:
// the middle of the sample songs' (-6.3 to -2.9 dB); the slope measured
// with tools/voicecheck/mixcheck.sh over them.
constexpr double kTypicalEnergyDb = -4.3;
constexpr double kLevelPerEnergyDb = 0.6;
constexpr double kMaxCorrectionDb = 3.0;

}  // namespace

double ArrangementEnergyDb(const CMIDIData& score) {
    const auto schedule = ScheduleAccompaniment(score);
    if (!schedule) return -HUGE_VAL;
    double energy = 0.0;
    int64_t firstUs = INT64_MAX, lastUs = INT64_MIN;
    for (const ScheduledMessage& m : *schedule) {
        const uint8_t kind = m.status & 0xF0;
        if (kind != 0x80 && kind != 0x90) continue;
        lastUs = std::max(lastUs, m.dueUs);  // the last note's end
        if (kind != 0x90 || m.data2 == 0) continue;
        firstUs = std::min(firstUs, m.dueUs);
        const int channel = m.status & 0x0F;
        if (channel == kDrumChannel || channel == kCounterLineChannel) continue;
        energy += std::pow(m.data2 / 127.0, 4);
    }
    if (energy <= 0.0) return -HUGE_VAL;
    // A second at least, so a score of one chord is not read as a dense one.
    const double seconds = std::max(1.0, static_cast<double>(lastUs - firstUs) * 1e-6);
    return 10.0 * std::log10(energy / seconds);
}

double ArrangementCorrectionDb(const CMIDIData& score) {
    const double energyDb = ArrangementEnergyDb(score);
    if (!std::isfinite(energyDb)) return 0.0;
    return std::clamp(-kLevelPerEnergyDb * (energyDb - kTypicalEnergyDb), -kMaxCorrectionDb,
                      kMaxCorrectionDb);
}

double ArrangedAccompanimentGain(double baseGain, const CMIDIData* score) {
    if (!score) return baseGain;
    return baseGain * std::pow(10.0, ArrangementCorrectionDb(*score) / 20.0);
}

}  // namespace tovi
