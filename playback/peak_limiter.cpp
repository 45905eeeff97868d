/*
 * Holds stereo frames back by a short look-ahead so the gain is already down when a peak leaves.
 * Process queues each frame's needed gain, and Emit applies the lowest one still ahead; Flush
 * drains the tail at the end.
 */
#include "playback/peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace tovi {

// At 48000 Hz the look-ahead is 96 frames (2 ms) and the ring 97, room for the current frame too.
// The release has a time constant of 0.1 s.
PeakLimiter::PeakLimiter(int sampleRateHz, float ceiling)
    : ceiling_(ceiling),
      lookAheadFrames_(static_cast<size_t>(sampleRateHz * 0.002)),
      ringFrames_(lookAheadFrames_ + 1),
      release_(1.0f - std::exp(-1.0f / (0.1f * sampleRateHz))),
      held_(2 * ringFrames_),
      window_(ringFrames_) {}

float* PeakLimiter::Emit(float* out) {
    const size_t f = outFrames_++;
    while (window_[windowHead_].frame < f) {
        windowHead_ = windowHead_ + 1 == ringFrames_ ? 0 : windowHead_ + 1;
        --windowCount_;
    }
    const float target = window_[windowHead_].gain;
    // Drops at once but recovers gradually, never passing the target.
    gain_ = target < gain_ ? target : gain_ + (target - gain_) * release_;
    lowest_ = std::min(lowest_, gain_);
    const size_t slot = 2 * (f % ringFrames_);
    out[0] = held_[slot] * gain_;
    out[1] = held_[slot + 1] * gain_;
    return out + 2;
}

void PeakLimiter::Process(const float* interleaved, size_t frames, std::vector<float>& out) {
    const size_t start = out.size();
    out.resize(start + 2 * frames);
    float* next = out.data() + start;
    size_t slot = 2 * (inFrames_ % ringFrames_);
    for (size_t i = 0; i < frames; ++i) {
        const float left = interleaved[2 * i];
        const float right = interleaved[2 * i + 1];
        const float peak = std::max(std::fabs(left), std::fabs(right));
        const float needed = peak > ceiling_ ? ceiling_ / peak : 1.0f;
        const size_t f = inFrames_++;
        held_[slot] = left;
        held_[slot + 1] = right;
        slot = slot + 2 == held_.size() ? 0 : slot + 2;
        // Keeps gains rising from head to back, so the head is the minimum: 0.7 arriving after
        // 0.5, 0.8 removes 0.8.
        while (windowCount_ > 0) {
            const size_t back = (windowHead_ + windowCount_ - 1) % ringFrames_;
            if (window_[back].gain < needed) break;
            --windowCount_;
        }
        window_[(windowHead_ + windowCount_) % ringFrames_] = Need{f, needed};
        ++windowCount_;
        // Nothing comes out until the look-ahead has filled, hence the final trim of `out`.
        if (f >= lookAheadFrames_) next = Emit(next);
    }
    out.resize(static_cast<size_t>(next - out.data()));
}

void PeakLimiter::Flush(std::vector<float>& out) {
    const size_t start = out.size();
    out.resize(start + 2 * (inFrames_ - outFrames_));
    float* next = out.data() + start;
    while (outFrames_ < inFrames_) next = Emit(next);
}

}  // namespace tovi
