/*
 * Walks a due-ordered message list and a frame position forward together, cutting each requested
 * block at the frames where messages fall due. The message index and the position carry over
 * between calls, so the block sizes a caller picks do not move a message, and float and 16-bit
 * calls continue one stream.
 */
#include "platform/synth/offline_render.h"

#include <algorithm>
#include <cmath>

namespace tovi::synth {

OfflineRenderer::OfflineRenderer(SynthPort& port, std::vector<TimedMessage> messages)
    : port_(port), messages_(std::move(messages)) {
    std::stable_sort(
        messages_.begin(), messages_.end(),
        [](const TimedMessage& a, const TimedMessage& b) { return a.dueUs < b.dueUs; });
}

uint64_t OfflineRenderer::DueFrame(uint64_t dueUs) const {
    // Rounds to the nearest frame: at 44100 Hz, 1000 us is 44.1 frames and gives 44.
    return static_cast<uint64_t>(
        std::llround(static_cast<double>(dueUs) * port_.sampleRateHz() / 1e6));
}

template <class Sample, class RenderFn>
void OfflineRenderer::Render(Sample* interleaved, size_t frames, RenderFn render) {
    const uint64_t end = positionFrames_ + frames;
    while (positionFrames_ < end) {
        // Send everything due by now, then render up to the next due frame.
        while (next_ < messages_.size() && DueFrame(messages_[next_].dueUs) <= positionFrames_) {
            const TimedMessage& m = messages_[next_++];
            port_.Send(m.status, m.data1, m.data2);
        }
        uint64_t until = end;
        // The next message is due after the current position, so count is at least 1 and the loop
        // advances. One due exactly at the block's end waits for the next call.
        if (next_ < messages_.size()) until = std::min(until, DueFrame(messages_[next_].dueUs));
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
