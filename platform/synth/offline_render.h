// Renders a list of timed channel messages into the caller's buffers, each
// message applied when the rendered audio reaches its due time. This is
// the offline counterpart of the playback loop: the caller turns a score
// into due times (microseconds from the start) and pulls the audio in
// blocks of any size, e.g. to mix it with the voice.
//
// Threads: one caller at a time; it must also be the port's owning thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/synth/synth_port.h"

namespace tovi::synth {

struct TimedMessage {
    uint64_t dueUs = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// A message whose due time is already a frame at the port's rate.
struct FramedMessage {
    uint64_t frame = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

class OfflineRenderer {
  public:
    // Messages are kept in due order; messages with the same due time keep
    // their order.
    OfflineRenderer(SynthPort& port, std::vector<TimedMessage> messages);
    OfflineRenderer(SynthPort& port, std::vector<FramedMessage> messages);

    // Renders `frames` interleaved stereo frames.
    void RenderFloat(float* interleaved, size_t frames);
    void RenderS16(int16_t* interleaved, size_t frames);

    uint64_t positionFrames() const { return positionFrames_; }
    // True once every message has been sent.
    bool finished() const { return next_ == messages_.size(); }
    // The frame at which a due time falls at the port's rate.
    uint64_t DueFrame(uint64_t dueUs) const { return DueFrame(dueUs, port_.sampleRateHz()); }
    static uint64_t DueFrame(uint64_t dueUs, double rateHz);

  private:
    template <class Sample, class RenderFn>
    void Render(Sample* interleaved, size_t frames, RenderFn render);

    SynthPort& port_;
    std::vector<FramedMessage> messages_;
    size_t next_ = 0;
    uint64_t positionFrames_ = 0;
};

}  // namespace tovi::synth
