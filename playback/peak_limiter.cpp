#include "playback/peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace tovi {

PeakLimiter::PeakLimiter(int sampleRateHz, float ceiling)
    : ceiling_(ceiling),
      lookAheadFrames_(static_cast<size_t>(sampleRateHz * 0.002)),
      release_(1.0f - std::exp(-1.0f / (0.1f * sampleRateHz))),
      held_(2 * (lookAheadFrames_ + 1)) {}

void PeakLimiter::Emit(std::vector<float>& out) {
    const size_t f = outFrames_++;
    while (window_.front().first < f) window_.pop_front();
    const float target = window_.front().second;
    gain_ = target < gain_ ? target : gain_ + (target - gain_) * release_;
    lowest_ = std::min(lowest_, gain_);
    const size_t slot = 2 * (f % (lookAheadFrames_ + 1));
    out.push_back(held_[slot] * gain_);
    out.push_back(held_[slot + 1] * gain_);
}

void PeakLimiter::Process(const float* interleaved, size_t frames, std::vector<float>& out) {
    for (size_t i = 0; i < frames; ++i) {
        const float left = interleaved[2 * i];
        const float right = interleaved[2 * i + 1];
        const float peak = std::max(std::fabs(left), std::fabs(right));
        const float needed = peak > ceiling_ ? ceiling_ / peak : 1.0f;
        const size_t f = inFrames_++;
        const size_t slot = 2 * (f % (lookAheadFrames_ + 1));
        held_[slot] = left;
        held_[slot + 1] = right;
        while (!window_.empty() && window_.back().second >= needed) window_.pop_back();
        window_.emplace_back(f, needed);
        if (f >= lookAheadFrames_) Emit(out);
    }
}

void PeakLimiter::Flush(std::vector<float>& out) {
    while (outFrames_ < inFrames_) Emit(out);
}

}  // namespace tovi
