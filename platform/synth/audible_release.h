// How long a released voice can still be heard.
//
// FluidSynth lets a voice's volume envelope fall 96 dB, evenly in decibels,
// over the whole release time whatever the voice's own level: a note played
// softly, or a wave recorded below full scale, spends the last part of its
// release under the output's last bit, and costs there as much to play as
// it did when it was loud. An offline render lets such a voice go once it
// can no longer be heard (SynthPort, SynthOptions::letGoInaudible).
//
// The bounds here hold for a voice the DLS loader starts: its region's
// generators and modulators, FluidSynth's default modulators (velocity to
// attenuation among them), any controller values and any pan.
#pragma once

#include <array>
#include <vector>

#include "platform/synth/dls_reader.h"
#include "platform/synth/offline_render.h"

namespace tovi::synth {

// FluidSynth's volume envelope falls this far over the release time.
inline constexpr double kReleaseRangeDb = 96.0;
// Below this a voice adds no more than the last bit of 16-bit audio (a bit
// is -90.3 dBFS), under music tens of decibels louder; the reverb's echo of
// it is lower still. Lower thresholds keep more of the release and save
// little: at -100 dBFS the render did 2 % less work, here 4-5 %.
inline constexpr double kInaudibleDbfs = -90.0;

// FluidSynth's longest release time.
inline constexpr double kLongestReleaseTimecents = 8000;
// A release time in timecents as FluidSynth takes it, in seconds.
double ReleaseSeconds(double timecents);
// The longest release a voice of the region can have: its own release,
// every modulator to it at its strongest.
double LongestReleaseSeconds(const DlsPlayRegion& region);
// The loudest a voice of the region can sound while it plays a note of
// `velocity`, in dB against full scale, at the synthesiser's `gain`: the
// wave's peak (0..1 of full scale), the region's attenuation and the
// velocity's, less whatever its modulators, its tremolo and its filter's
// resonance can add. `channelDb` is the most the channel's volume and
// expression let through (ChannelCeilingDb; 0: anything).
double LoudestLevelDb(const DlsPlayRegion& region, float wavePeak, int velocity, double gain,
                      double channelDb = 0.0);
// How long after its release starts a voice of the region playing a note
// of `velocity` stays above kInaudibleDbfs.
double AudibleReleaseSeconds(const DlsPlayRegion& region, float wavePeak, int velocity, double gain,
                             double channelDb = 0.0);
// What FluidSynth's volume and expression curves let through at these
// controller values, in dB (0 at 127 each).
double ChannelCeilingDb(int volume, int expression);
// The same for each channel at the loudest its volume and expression get
// over a score, from the values a FluidSynth channel starts with (100 and
// 127).
std::array<double, 16> ChannelCeilingsDb(const std::vector<FramedMessage>& messages);

}  // namespace tovi::synth
