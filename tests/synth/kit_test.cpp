// The instrument kit: every collection file loads and plays its program on
// any channel, and sounds as the General MIDI SoundFont preset it was made
// from does when FluidSynth plays that preset itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tests/synth/synth_test_util.h"
#include "tools/dlsconv/kit_picks.h"

namespace tovi::dlsconv {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in KitPick's own
// namespace; failing cases then name their file.
void PrintTo(const KitPick& pick, std::ostream* os) {
    *os << pick.file;
}
}  // namespace tovi::dlsconv

namespace tovi::synth {
namespace {

using namespace testing;
using dlsconv::KitPick;
using dlsconv::kKitPicks;

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Bank 128 holds a SoundFont's percussion presets, where a key picks a drum rather than a pitch;
// the other picks get middle C.
int TestKey(const KitPick& pick) {
    return pick.sf2Bank == 128 ? 38 : 60;
}  // a snare for the kits

class KitFile : public ::testing::TestWithParam<KitPick> {};

// Channel 9 is the one General MIDI keeps for drums, so a melodic pick that sounds there shows
// that the program alone chooses the instrument.
TEST_P(KitFile, LoadsAndItsProgramSoundsOnChannelsOneAndNine) {
    const KitPick& pick = GetParam();
    auto port = DryPort();
    Status status = port->LoadCollectionFiles({KitPath(pick.file)});
    ASSERT_TRUE(status.ok()) << status.error().Text();
    // One file is loaded, so its collection index is 0; a program with no instrument would fail
    // here too.
    EXPECT_EQ(port->CollectionOfProgram(pick.program), 0u);
    for (int channel : {1, 9}) {
        port->Send(static_cast<uint8_t>(0xC0 | channel), pick.program);
        std::vector<float> note = PlayNote(*port, channel, TestKey(pick), 100, 22050, 0);
        EXPECT_GT(Rms(note), 1e-3) << pick.file << " on channel " << channel;
        // Cut the note and render 0.1 s away, or its ringing could let the next channel pass while
        // silent itself.
        port->AllSoundOff();
        RenderMono(*port, 4410);
    }
}

// FluidSynth playing the SoundFont preset directly: the reference sound.
class Reference {
  public:
    // Built at the first call and kept until the process ends, so all parameters share one
    // synthesiser and one loaded SoundFont. A null result is kept as well, and the caller must
    // check for it.
    static Reference* Get() {
        static Reference* reference = [] {
            // The cast gives both returns the same type, which the lambda's deduced return type
            // requires.
            if (!std::filesystem::exists(kSoundFont)) return static_cast<Reference*>(nullptr);
            return new Reference();
        }();
        return reference;
    }
    std::vector<float> Play(const KitPick& pick, int key, int velocity, size_t holdFrames,
                            size_t tailFrames) {
        fluid_synth_program_select(synth_, 0, sfontId_, pick.sf2Bank, pick.sf2Program);
        fluid_synth_noteon(synth_, 0, key, velocity);
        std::vector<float> stereo(2 * (holdFrames + tailFrames));
        // Offsets 0 and 1 with a step of 2 interleave left and right in one buffer, the layout
        // Mono expects.
        fluid_synth_write_float(synth_, static_cast<int>(holdFrames), stereo.data(), 0, 2,
                                stereo.data(), 1, 2);
        fluid_synth_noteoff(synth_, 0, key);
        float* tail = stereo.data() + 2 * holdFrames;
        fluid_synth_write_float(synth_, static_cast<int>(tailFrames), tail, 0, 2, tail, 1, 2);
        // The synthesiser is reused for the next note, so sound left over is cut and 4410 frames
        // are thrown away.
        fluid_synth_all_sounds_off(synth_, 0);
        std::vector<float> flush(2 * 4410);
        fluid_synth_write_float(synth_, 4410, flush.data(), 0, 2, flush.data(), 1, 2);
        return Mono(stereo);
    }

  private:
    Reference() {
        fluid_settings_t* settings = new_fluid_settings();
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        // Samples are read when a preset is selected, not all at once when the SoundFont loads.
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
        synth_ = new_fluid_synth(settings);
        fluid_synth_set_channel_type(synth_, 0, CHANNEL_TYPE_MELODIC);
        sfontId_ = fluid_synth_sfload(synth_, kSoundFont, 0);
    }
    fluid_synth_t* synth_ = nullptr;
    int sfontId_ = -1;
};

// Pitch (autocorrelation over the held part), peak level and the level
// envelope in 50 ms windows, through hold and release, against the
// reference. Key ranges, loops, envelopes and tuning all show up here.
TEST_P(KitFile, SoundsLikeTheSoundFontPresetItCameFrom) {
    const KitPick& pick = GetParam();
    Reference* reference = Reference::Get();
    if (reference == nullptr) GTEST_SKIP() << kSoundFont << " is not installed";
    auto port = DryPort();
    ASSERT_TRUE(port->LoadCollectionFiles({KitPath(pick.file)}));
    port->Send(0xC0, pick.program);

    const bool drums = pick.sf2Bank == 128;
    // The drum keys are General MIDI's bass drum, snare, closed hi-hat and crash; the melodic ones
    // spread over three octaves to reach different key ranges.
    const std::vector<int> keys =
        drums ? std::vector<int>{36, 38, 42, 49} : std::vector<int>{43, 60, 79};
    for (int key : keys) {
        for (int velocity : {50, 110}) {
            const std::vector<float> expected = reference->Play(pick, key, velocity, 44100, 44100);
            const std::vector<float> actual = PlayNote(*port, 0, key, velocity, 44100, 44100);
            port->AllSoundOff();
            RenderMono(*port, 4410);

            // 88200 frames give 40 windows, 20 held and 20 after the note-off.
            const auto envExpected = EnvelopeDb(expected, 2205);
            const auto envActual = EnvelopeDb(actual, 2205);
            const double peakExpected = *std::max_element(envExpected.begin(), envExpected.end());
            const double peakActual = *std::max_element(envActual.begin(), envActual.end());
            double worstDb = 0;
            for (size_t i = 0; i < envExpected.size(); ++i) {
                // Windows 40 dB or more below the reference's peak are left out, since tiny
                // differences in a near-silent tail read as many dB. With a peak of -20 dB, a
                // window at -65 dB doesn't count.
                if (envExpected[i] > peakExpected - 40)
                    worstDb = std::max(worstDb, std::fabs(envExpected[i] - envActual[i]));
            }
            // Brightness: the level of the first difference against the level, over
            // the held part; it follows the filter and its modulators.
            auto brightness = [](const std::vector<float>& x) {
                // Frames 4410 to 39690 are 0.1 s to 0.9 s, clear of the attack and of the release
                // at 44100.
                std::vector<float> slope(39690 - 4410);
                for (size_t i = 0; i < slope.size(); ++i) slope[i] = x[4410 + i + 1] - x[4410 + i];
                return Db(Rms(slope) / std::max(Rms(x, 4410, 39690), 1e-12));
            };
            const double brightnessDb = brightness(actual) - brightness(expected);
            double cents = 0;
            if (!drums) {
                const double hzExpected = PitchHz(expected, 8820, 30870, 44100);
                const double hzActual = PitchHz(actual, 8820, 30870, 44100);
                // PitchHz gives 0 when the reference has no clear period; cents then stays 0 and
                // the pitch check passes, as it does for drums.
                if (hzExpected > 0) {
                    ASSERT_GT(hzActual, 0) << pick.file << " key " << key << ": no pitch found";
                    cents = Cents(hzActual, hzExpected);
                }
            }
            std::printf(
                "  %-18s key %2d vel %3d  pitch %+6.2f cents  peak %+5.2f dB  envelope within "
                "%5.2f dB  brightness %+5.2f dB\n",
                std::string(pick.file).c_str(), key, velocity, cents, peakActual - peakExpected,
                worstDb, brightnessDb);
            // For scale, 441 Hz against 440 Hz is 3.9 cents and would fail.
            EXPECT_LT(std::fabs(cents), 3.0)
                << pick.file << " key " << key << " velocity " << velocity;
            EXPECT_LT(std::fabs(peakActual - peakExpected), 1.0)
                << pick.file << " key " << key << " velocity " << velocity;
            EXPECT_LT(worstDb, 3.0) << pick.file << " key " << key << " velocity " << velocity;
            EXPECT_LT(std::fabs(brightnessDb), 1.0)
                << pick.file << " key " << key << " velocity " << velocity;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllThirty, KitFile, ::testing::ValuesIn(kKitPicks),
                         [](const ::testing::TestParamInfo<KitPick>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the four-character extension goes: 05_square.dl_ becomes
                             // 05_square.
                             std::string name(
                                 info.param.file.substr(0, info.param.file.size() - 4));
                             return name;
                         });

}  // namespace
}  // namespace tovi::synth
