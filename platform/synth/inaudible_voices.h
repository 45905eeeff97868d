// Lets a port's released voices go once they can no longer be heard
// (audible_release.h) rather than when their envelope has run out.
//
// Each voice is let go at a frame fixed by the frame its release began and
// its own audible release, so two ports playing the same notes from frames
// on the same 64-frame block grid let them go at the same frames. Frames are
// the port's own, counted from its first.
//
// Threads: the port's rendering thread only (it is an offline facility).
#pragma once

#include <fluidsynth.h>

#include <cstdint>
#include <vector>

namespace tovi::synth {

// How much later than its audible release (audible_release.h) a voice can
// still sound: its release begins with FluidSynth's next 64-frame block,
// waits out FluidSynth's shortest note (10 ms) when let go sooner, and the
// voice, let go, ends within FluidSynth's shortest release (16 ms).
inline constexpr double kLetGoLatencySeconds = 0.04;

class InaudibleVoices {
  public:
    InaudibleVoices(double rateHz, double shortestNoteSeconds);

    // A voice the loader has just started, and how long after its release
    // it can still be heard.
    void Started(fluid_voice_t* voice, double audibleReleaseSeconds);
    // After a message sent at `frame`: notes it let go begin their release
    // with FluidSynth's next block.
    void NoteReleases(uint64_t frame);
    // The next frame at which a voice is due to go; UINT64_MAX when none is.
    uint64_t nextFrame() const;
    // Lets go of the voices due by `frame`.
    void LetGo(uint64_t frame);

  private:
    struct Voice {
        fluid_voice_t* voice = nullptr;
        unsigned id = 0;  // FluidSynth reuses a voice slot under a new id
        uint64_t audibleFrames = 0;
        uint64_t letGoFrame = UINT64_MAX;  // set once its release began
    };
    bool StillPlays(const Voice& v) const;

    double rateHz_;
    uint64_t shortestNoteFrames_;
    std::vector<Voice> voices_;
};

}  // namespace tovi::synth
