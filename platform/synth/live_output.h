// Plays a synthesiser port through a wave output backend: while resumed, a
// rendering thread keeps a few short buffers (44100 Hz stereo 16-bit) on
// the stream, refilling each as soon as it comes back. While paused there is
// no stream and nothing is rendered: the device is free and no frames are
// produced.
//
// Messages reach the port through this output while it is resumed, and the
// rendering thread applies each one at its own frame, splitting the buffer
// there: a message scheduled on the performance's clock (the voice stream)
// sounds at the frame of this stream that plays at the same moment, once
// AlignClock has said where the two stand against each other. It must be
// scheduled before its buffer is rendered (bufferCount buffers ahead of the
// device); a later one takes effect at the start of the next buffer. Messages
// sent at once take effect at the next buffer, after everything queued
// before them. The alignment is read again and again, so a stream that ran
// dry (an underrun) or a voice that stalled moves the band against the
// voice for no longer than two readings.
//
// Threads: Start, Resume, Begin, Pause, Send, Schedule, AlignClock and the
// destructor on the owner's thread; the rendering thread renders, applies
// messages and queues; the backend's done callback only hands the buffer
// back. `mutex_` guards the free list, the message queue, the alignment and
// the lateness record; the rendering thread takes it once per message.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/output.h"
#include "platform/synth/synth_port.h"

namespace tovi::synth {

class LiveOutput {
  public:
    // Ready to play, paused: the stream opens at the first Resume.
    static Result<std::unique_ptr<LiveOutput>> Start(SynthPort& port, audio::OutputBackend& backend,
                                                     size_t bufferFrames = 512,
                                                     size_t bufferCount = 4);
    ~LiveOutput();
    LiveOutput(const LiveOutput&) = delete;
    LiveOutput& operator=(const LiveOutput&) = delete;

    // Opens the stream and starts rendering; nothing happens when resumed.
    // The clock is unaligned again and the lateness record empty. `held`:
    // rendering waits for Begin, so the messages due at the very start can
    // be queued before the first buffer is rendered.
    Status Resume(bool held = false);
    // Starts rendering on a held stream (nothing otherwise).
    void Begin();
    // Stops rendering, applies every message still queued (in order) and
    // closes the stream.
    void Pause();
    bool IsResumed() const { return stream_ != nullptr; }

    // Frames the device has played since the last Resume (0 while paused).
    uint64_t PositionFrames() const { return stream_ ? stream_->PositionFrames() : 0; }

    // A channel message: at the next buffer while resumed, straight to the
    // port while paused.
    void Send(uint8_t status, uint8_t data1, uint8_t data2);
    // A channel message due `dueUs` into the performance's clock. Until the
    // first AlignClock it waits (with everything queued after it); while
    // paused, it is applied at once.
    void Schedule(int64_t dueUs, uint8_t status, uint8_t data1, uint8_t data2);
    // The performance's clock read `clockUs` while this stream's device
    // played frame `frame` (0: the stream has not begun; its first frame is
    // taken to play when the rendering thread renders it, and the first
    // reading after that replaces this one). Small changes are smoothed (the two readings
    // jitter by a fraction of a millisecond on a sound card); a step of a
    // millisecond or more (an underrun, a stalled voice) is taken as soon as
    // a second reading shows it too.
    void AlignClock(int64_t clockUs, uint64_t frame);
    // No message waits to be applied.
    bool AllApplied() const;
    // The last buffer rendered was silent (within the dither) with no
    // message waiting: the band's last notes have died away.
    bool IsQuiet() const { return quiet_; }
    // For each message scheduled since the last Resume while the clock was
    // aligned, how many frames after its due frame it took effect (0 when
    // on it; at most the first million are kept).
    std::vector<uint32_t> LateFrames() const;

  private:
    struct Message {
        int64_t dueUs;  // kAtOnce: at the next buffer
        uint8_t status, data1, data2;
    };
    static constexpr int64_t kAtOnce = INT64_MIN;

    LiveOutput(SynthPort& port, audio::OutputBackend& backend, size_t bufferFrames,
               size_t bufferCount);
    void Run();
    // Renders the next buffer into `out`, applying each message at its frame.
    void RenderBuffer(int16_t* out);
    void Enqueue(const Message& message);

    SynthPort& port_;
    audio::OutputBackend& backend_;
    size_t bufferFrames_;
    std::vector<std::vector<int16_t>> buffers_;
    std::unique_ptr<audio::OutputStream> stream_;

    // Under mutex_: the stream frame that plays at clock 0, in 1/256
    // frames, valid once aligned_. Provisional while it was read before the
    // stream began (frame 0 was taken to play at provisionalAt_).
    int64_t offsetSubframes_ = 0;
    bool aligned_ = false;
    bool provisional_ = false;
    std::chrono::steady_clock::time_point provisionalAt_{};
    std::optional<int64_t> stepCandidate_;  // a step one reading has shown
    uint64_t renderedFrames_ = 0;           // rendering thread: frames on the stream since Resume
    std::atomic<bool> quiet_{false};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<size_t> free_;       // buffers back from the device
    std::deque<Message> messages_;  // not yet applied, in the order they came
    std::vector<uint32_t> lateFrames_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace tovi::synth
