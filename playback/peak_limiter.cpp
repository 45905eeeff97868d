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

size_t PeakLimiter::Uncut(const float* interleaved, size_t frames) const {
    // In pieces, so that the test for a peak runs several frames at a time.
    constexpr size_t kPiece = 16;
    size_t n = 0;
    while (n < frames) {
        const size_t piece = std::min(kPiece, frames - n);
        float peak = 0.0f;
        for (size_t i = 0; i < 2 * piece; ++i)
            peak = std::max(peak, std::fabs(interleaved[2 * n + i]));
        if (peak > ceiling_) break;
        n += piece;
    }
    // The frames of the piece before the one that needs a cut.
    while (n < frames &&
           std::max(std::fabs(interleaved[2 * n]), std::fabs(interleaved[2 * n + 1])) <= ceiling_)
        ++n;
    return n;
}

float* PeakLimiter::PassUncut(const float* interleaved, size_t frames, float* out) {
    // What frame by frame would do while no cut is in view and the gain
    // holds: each frame leaves the window `lookAheadFrames_` frames after it
    // came in, at the held gain. The ones still held leave first, then the
    // new ones, and the last of those are held in turn.
    const size_t fromHeld = std::min(frames, lookAheadFrames_);
    for (size_t k = 0; k < fromHeld; ++k) {
        out[0] = held_[outSlot_] * gain_;
        out[1] = held_[outSlot_ + 1] * gain_;
        outSlot_ = outSlot_ + 2 == held_.size() ? 0 : outSlot_ + 2;
        out += 2;
    }
    for (size_t k = fromHeld; k < frames; ++k, out += 2) {
        out[0] = interleaved[2 * (k - lookAheadFrames_)] * gain_;
        out[1] = interleaved[2 * (k - lookAheadFrames_) + 1] * gain_;
    }
    for (size_t k = frames > ringFrames_ ? frames - ringFrames_ : 0; k < frames; ++k) {
        const size_t slot = 2 * ((inFrames_ + k) % ringFrames_);
        held_[slot] = interleaved[2 * k];
        held_[slot + 1] = interleaved[2 * k + 1];
    }
    inFrames_ += frames;
    outFrames_ += frames;
    outSlot_ = 2 * (outFrames_ % ringFrames_);
    return out;
}

void PeakLimiter::Process(const float* interleaved, size_t frames, std::vector<float>& out) {
    const size_t start = out.size();
    out.resize(start + 2 * frames);
    float* next = out.data() + start;
    size_t i = 0;
    while (i < frames) {
        if (windowCount_ == 0 && settled_ && inFrames_ >= lookAheadFrames_) {
            const size_t uncut = Uncut(interleaved + 2 * i, frames - i);
            if (uncut > 0) {
                next = PassUncut(interleaved + 2 * i, uncut, next);
                i += uncut;
                continue;
            }
        }
        const float left = interleaved[2 * i];
        const float right = interleaved[2 * i + 1];
        ++i;
        const float peak = std::max(std::fabs(left), std::fabs(right));
        const float needed = peak > ceiling_ ? ceiling_ / peak : 1.0f;
        const size_t f = inFrames_++;
        const size_t slot = 2 * (f % ringFrames_);
        held_[slot] = left;
        held_[slot + 1] = right;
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
