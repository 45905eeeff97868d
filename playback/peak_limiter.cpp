#include "playback/peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace tovi {

PeakLimiter::PeakLimiter(int sampleRateHz, float ceiling)
    : ceiling_(ceiling),
      lookAheadFrames_(static_cast<size_t>(sampleRateHz * 0.002)),
      ringFrames_(lookAheadFrames_ + 1),
      release_(1.0f - std::exp(-1.0f / (0.1f * sampleRateHz))),
      held_(2 * ringFrames_),
      window_(ringFrames_) {}

float* PeakLimiter::Emit(float* out) {
    const size_t f = outFrames_++;
    while (windowCount_ > 0 && window_[windowHead_].frame < f) {
        windowHead_ = windowHead_ + 1 == ringFrames_ ? 0 : windowHead_ + 1;
        --windowCount_;
    }
    // Frames that need no cut are not queued: with none ahead, unity.
    if (windowCount_ > 0 || !settled_) {
        const float target = windowCount_ > 0 ? window_[windowHead_].gain : 1.0f;
        const float gain = target < gain_ ? target : gain_ + (target - gain_) * release_;
        // Recovering towards unity, the gain stops moving once a step is
        // below its precision, and then holds until a cut comes into view.
        settled_ = target == 1.0f && gain == gain_;
        gain_ = gain;
        lowest_ = std::min(lowest_, gain_);
    }
    out[0] = held_[outSlot_] * gain_;
    out[1] = held_[outSlot_ + 1] * gain_;
    outSlot_ = outSlot_ + 2 == held_.size() ? 0 : outSlot_ + 2;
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
        if (needed < 1.0f) {
            while (windowCount_ > 0) {
                if (window_[Wrap(windowHead_ + windowCount_ - 1)].gain < needed) break;
                --windowCount_;
            }
            window_[Wrap(windowHead_ + windowCount_)] = Need{f, needed};
            ++windowCount_;
        }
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
