// Where an offline accompaniment can be cut into stretches that separate
// synthesisers render side by side, so that the stretches joined give the
// samples one synthesiser gives playing the whole.
//
// A synthesiser's sound at a frame depends on more than the messages around
// it: the notes still sounding, the reverb's tail, its 64-frame block grid
// (a message takes effect at the next block) and the reverb's delay-line
// modulation, which runs freely from the synthesiser's first frame. A
// stretch's synthesiser therefore
//   - starts playing notes at `warmFrame`, early enough that every note
//     struck before it has died away (let go, a pedal holding it included,
//     and rung out for as long as its program's instrument can ring) a
//     whole pre-roll before the stretch, which the reverb's tail needs;
//   - takes every channel message before that frame at once (programs,
//     controllers, the wheel) but no note;
//   - first renders `idleFrames` of silence, a whole number of block grids,
//     with the reverb off until the last `reverbIdleFrames` of them: its
//     modulation has then run a whole number of periods less than the whole
//     render's at the warm frame (FluidSynth's switch only stops an effect
//     running, and the modulation holds still). The chorus, where its
//     modulation must line up too, the same with `chorusIdleFrames`.
// Frames are at the render's rate; messages are in the order they are sent.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/synth/offline_render.h"

namespace tovi {

using synth::FramedMessage;

struct AccompanimentSegment {
    uint64_t startFrame = 0;        // the first frame this stretch delivers
    uint64_t warmFrame = 0;         // where its synthesiser starts playing
    uint64_t idleFrames = 0;        // silent frames it renders first
    uint64_t reverbIdleFrames = 0;  // the last of them, with the reverb on
    uint64_t chorusIdleFrames = 0;  // the last of them with the chorus on; none where no note
                                    // of the stretch feeds it
    // Whether a note its synthesiser plays, warm-up included, feeds the
    // chorus; one that plays none needs no chorus at all. The first stretch
    // keeps the chorus wherever there is one.
    bool feedsChorus = false;
};

struct SegmentPlanOptions {
    int rateHz = 44100;
    int count = 1;               // stretches wanted; fewer when the score has no quiet moment
    uint64_t preRollFrames = 0;  // from the last earlier note's end to the stretch
    // How long a note of a channel, program, key and velocity can ring
    // after it is let go; none: not at all.
    std::function<uint64_t(int channel, int program, int key, int velocity)> ringFrames;
    uint64_t minSegmentFrames = 0;  // no stretch shorter than this
    uint64_t alignFrames = 4096;    // stretches start on multiples of this
    double firstShare = 1.0;        // the first stretch's length against the others'
    // The chorus's modulation rate when the chorus runs, else 0: its sine
    // must line up too in a stretch that plays a note into it.
    double chorusSpeedHz = 0;
    // Whether a program's notes feed the chorus; none: every note may.
    std::function<bool(int program)> sendsChorus;
};

// The frames after which the block grid and the reverb's modulation repeat.
uint64_t SynthPhasePeriodFrames(int rateHz);
// The same for the grid and the chorus's modulation; 0 without a chorus or
// when its period is not a whole number of frames.
uint64_t ChorusPhasePeriodFrames(int rateHz, double chorusSpeedHz);

// The stretches, in order; the first starts at frame 0 and needs no warm-up.
// `endFrame` is the last message's frame: every cut falls before it.
std::vector<AccompanimentSegment> PlanAccompanimentSegments(
    const std::vector<FramedMessage>& messages, uint64_t endFrame,
    const SegmentPlanOptions& options);

}  // namespace tovi
