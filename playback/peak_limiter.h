// A look-ahead peak limiter that runs block by block: the gain falls at once
// to what the loudest frame of the next two milliseconds needs and recovers
// over about 100 ms, so peaks above the ceiling are brought down smoothly
// instead of clipping. Output lags input by `delayFrames()`; both channels of
// interleaved stereo share one gain.
#pragma once

#include <cstddef>
#include <vector>

namespace tovi {

class PeakLimiter {
  public:
    PeakLimiter(int sampleRateHz, float ceiling);

    // Takes `frames` interleaved stereo frames and appends to `out` the
    // frames that have left the look-ahead window.
    void Process(const float* interleaved, size_t frames, std::vector<float>& out);
    // Appends the frames still held once the input has ended.
    void Flush(std::vector<float>& out);

    size_t delayFrames() const { return lookAheadFrames_; }
    // The lowest gain applied so far; 1 while the limiter never acted.
    float lowestGain() const { return lowest_; }

  private:
    struct Need {
        size_t frame;
        float gain;  // the gain that frame needs on its own
    };
    float* Emit(float* out);
    // How many of `frames` from the first need no cut; and those passed
    // through while no cut is in view and the gain holds.
    size_t Uncut(const float* interleaved, size_t frames) const;
    float* PassUncut(const float* interleaved, size_t frames, float* out);
    // An index into the window ring from one less than twice its size.
    size_t Wrap(size_t i) const { return i >= ringFrames_ ? i - ringFrames_ : i; }

    float ceiling_;
    size_t lookAheadFrames_;
    size_t ringFrames_;  // the window and the frame leaving it
    float release_;
    float gain_ = 1.0f;
    bool settled_ = false;  // gain_ no longer moves while nothing needs a cut
    float lowest_ = 1.0f;
    size_t inFrames_ = 0;      // frames taken in
    size_t outFrames_ = 0;     // frames given out
    size_t outSlot_ = 0;       // where the next frame to give out is held
    std::vector<float> held_;  // ring of the frames inside the window, stereo
    // Frames that need a cut and whose gain may still be the window's
    // lowest, in frame order with gains increasing: a monotonic queue in a
    // ring.
    std::vector<Need> window_;
    size_t windowHead_ = 0;
    size_t windowCount_ = 0;
};

}  // namespace tovi
