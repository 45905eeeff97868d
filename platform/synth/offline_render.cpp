/*
 * Interleaves a frame-ordered message list with the port's audio. The constructors settle the
 * order once; after that the float and 16-bit calls share one position and one loop, so the
 * caller's block sizes do not move a message.
 */
#include "platform/synth/offline_render.h"

#include <algorithm>
#include <cmath>

namespace tovi::synth {

OfflineRenderer::OfflineRenderer(SynthPort& port, std::vector<TimedMessage> messages)
    : port_(port) {
    messages_.reserve(messages.size());
    for (const TimedMessage& m : messages)
        messages_.push_back({DueFrame(m.dueUs), m.status, m.data1, m.data2});
    // Rounding can put different times on one frame: at 44100 Hz, 5 and 10 us both fall on frame 0
    // and then keep their list order.
    std::stable_sort(
        messages_.begin(), messages_.end(),
        [](const FramedMessage& a, const FramedMessage& b) { return a.frame < b.frame; });
}

OfflineRenderer::OfflineRenderer(SynthPort& port, std::vector<FramedMessage> messages)
    : port_(port), messages_(std::move(messages)) {
    std::stable_sort(
        messages_.begin(), messages_.end(),
        [](const FramedMessage& a, const FramedMessage& b) { return a.frame < b.frame; });
}

uint64_t OfflineRenderer::DueFrame(uint64_t dueUs, double rateHz) {
    // 1000 us at 44100 Hz is 44.1 frames, so frame 44.
    return static_cast<uint64_t>(std::llround(static_cast<double>(dueUs) * rateHz / 1e6));
}

template <class Sample, class RenderFn>
void OfflineRenderer::Render(Sample* interleaved, size_t frames, RenderFn render) {
    const uint64_t end = positionFrames_ + frames;
    // A message due exactly at `end` waits for the next call, so finished() can still be false
    // after the last audio.
    while (positionFrames_ < end) {
        // Send everything due by now, then render up to the next due frame.
        while (next_ < messages_.size() && messages_[next_].frame <= positionFrames_) {
            const FramedMessage& m = messages_[next_++];
            port_.Send(m.status, m.data1, m.data2);
        }
        uint64_t until = end;
        // What is left is due after the position, so the loop moves at least one frame each turn.
        if (next_ < messages_.size()) until = std::min(until, messages_[next_].frame);
        const size_t count = static_cast<size_t>(until - positionFrames_);
        render(interleaved, count);
        interleaved += 2 * count;
        positionFrames_ = until;
    }
}

void OfflineRenderer::RenderFloat(float* interleaved, size_t frames) {
    Render(interleaved, frames, [this](float* out, size_t n) { port_.RenderFloat(out, n); });
}

void OfflineRenderer::RenderS16(int16_t* interleaved, size_t frames) {
    Render(interleaved, frames, [this](int16_t* out, size_t n) { port_.RenderS16(out, n); });
}

}  // namespace tovi::synth
