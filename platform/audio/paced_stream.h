// A stream without a device: buffers "play" in real time against the
// steady clock (or a whole number of times as fast) and are then handed to
// a sink (which may discard them or write them to a file). The null and wav
// backends are made of it.
//
// Threads: a pacing thread of the stream's own completes buffers and calls
// the sink and the done callback (outside the lock). `mutex_` guards the
// queue and the clock fields.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/output.h"

namespace tovi::audio {

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Frames that have just been played, in order; called on one thread at a time.
    virtual void Write(const int16_t* samples, size_t frames) = 0;
    // The stream is closing: nothing more will be written.
    virtual void Finish() {}
};

class PacedStream final : public OutputStream {
  public:
    PacedStream(const Format& format, DoneCallback done, std::unique_ptr<FrameSink> sink,
                unsigned speed = 1);
    ~PacedStream() override;

    Status Queue(const QueuedBuffer& buffer) override;
    void Reset() override;
    uint64_t PositionFrames() const override;

  private:
    using Clock = std::chrono::steady_clock;
    void Run();
    uint64_t FramesSince(Clock::time_point start, Clock::time_point now) const;
    // What the sink is handed for `frames` of `samples`; sinkMutex_ held.
    const int16_t* Heard(const int16_t* samples, size_t frames);
    std::chrono::nanoseconds Duration(size_t frames) const;

    const unsigned speed_;  // frames played per frame of real time
    DoneCallback done_;
    std::unique_ptr<FrameSink> sink_;
    std::mutex sinkMutex_;
    std::vector<int16_t> silence_;  // sinkMutex_

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable callbacksIdle_;
    std::deque<QueuedBuffer> queue_;
    std::deque<Clock::time_point> queuedAt_;  // when each buffer of queue_ came
    uint64_t playedFrames_ = 0;               // of buffers played to their end (or cut by Reset)
    uint64_t queuedFrames_ = 0;               // of the buffers in queue_
    bool playing_ = false;                    // the queue's front is playing since frontStart_
    Clock::time_point frontStart_{};
    uint64_t generation_ = 0;  // bumped by Reset so the pacer drops its wait
    int callbacksRunning_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace tovi::audio
