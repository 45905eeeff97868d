// The accompaniment's gain from its arrangement: the attack energy of its
// notes by the synthesiser's velocity curve, drums and counter-lines left
// out, and the
// correction that follows it (softer and sparser arrangements lifted,
// harder and denser ones lowered, within 3 dB).
#include "playback/accompaniment_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "midi/event.h"
#include "midi/meta_events.h"
#include "midi/midi_data.h"
#include "midi/track.h"

namespace tovi {
namespace {

constexpr int kDivision = 480;

// Ten seconds at 120 bpm of `perBeat` notes a beat on `channel` at `velocity`
// (channel -1: none), with a drum hit on every beat when `drums`.
std::unique_ptr<CMIDIData> Arrangement(int channel, int velocity, int perBeat, bool drums) {
    auto score = std::make_unique<CMIDIData>(0, kDivision);
    auto* track = new CMIDITrack;
    track->AddEvent(new CSetTempo(0, 500000));
    const int step = kDivision / perBeat;
    for (int tick = 0; tick < 20 * kDivision; tick += step) {
        if (channel >= 0) {
            track->AddEvent(new CNoteOn(tick, channel, 60, velocity));
            track->AddEvent(new CNoteOff(tick + step, channel, 60, 0));
        }
        if (drums && tick % kDivision == 0) {
            track->AddEvent(new CNoteOn(tick, 9, 36, 127));
            track->AddEvent(new CNoteOff(tick + step, 9, 36, 0));
        }
    }
    track->AddEvent(new CEndOfTrack(20 * kDivision));
    score->AddTrack(track);
    return score;
}

TEST(AccompanimentGain, AttackEnergyOfTheNotesDrumsLeftOut) {
    // 40 notes over the ten seconds their sound lasts.
    const double expected = 10.0 * std::log10(40 * std::pow(70 / 127.0, 4) / 10.0);
    EXPECT_NEAR(ArrangementEnergyDb(*Arrangement(1, 70, 2, false)), expected, 1e-9);
    EXPECT_NEAR(ArrangementEnergyDb(*Arrangement(1, 70, 2, true)), expected, 1e-9);
    // Twice the notes, twice the energy.
    EXPECT_NEAR(ArrangementEnergyDb(*Arrangement(1, 70, 4, false)), expected + 10 * std::log10(2.0),
                1e-9);
    // Drums alone, or the counter-line that answers the voice in its rests:
    // nothing under the voice.
    EXPECT_EQ(ArrangementEnergyDb(*Arrangement(-1, 0, 2, true)), -HUGE_VAL);
    EXPECT_EQ(ArrangementEnergyDb(*Arrangement(11, 90, 2, false)), -HUGE_VAL);
}

TEST(AccompanimentGain, SofterArrangementsAreLiftedWithinThreeDecibels) {
    // The kit's two chord sets: an arpeggio at 70 and held chords near 59.
    const double hard = ArrangementCorrectionDb(*Arrangement(1, 70, 2, true));
    const double soft = ArrangementCorrectionDb(*Arrangement(1, 59, 2, true));
    EXPECT_NEAR(soft - hard, 0.6 * 40 * std::log10(70 / 59.0), 1e-9);
    EXPECT_EQ(ArrangementCorrectionDb(*Arrangement(1, 127, 8, false)), -3.0);
    EXPECT_EQ(ArrangementCorrectionDb(*Arrangement(1, 5, 1, false)), 3.0);
    // Drums alone, or nothing: no correction, and no score keeps the gain.
    EXPECT_EQ(ArrangementCorrectionDb(*Arrangement(-1, 0, 2, true)), 0.0);
    EXPECT_EQ(ArrangedAccompanimentGain(1.5, nullptr), 1.5);
    EXPECT_NEAR(ArrangedAccompanimentGain(1.5, Arrangement(1, 59, 2, true).get()),
                1.5 * std::pow(10.0, soft / 20.0), 1e-12);
}

}  // namespace
}  // namespace tovi
