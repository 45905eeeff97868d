#include "platform/audio/paced_stream.h"

#include <algorithm>
#include <vector>

namespace tovi::audio {

PacedStream::PacedStream(const Format& format, DoneCallback done, std::unique_ptr<FrameSink> sink,
                         unsigned speed)
    : OutputStream(format),
      speed_(speed < 1 ? 1 : speed),
      done_(std::move(done)),
      sink_(std::move(sink)) {
    thread_ = std::thread([this] { Run(); });
}

PacedStream::~PacedStream() {
    Reset();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (sink_) sink_->Finish();
}

uint64_t PacedStream::FramesSince(Clock::time_point start, Clock::time_point now) const {
    if (now <= start) return 0;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
    return static_cast<uint64_t>(ns) * speed_ * format().sampleRate / 1000000000u;
}

Status PacedStream::Queue(const QueuedBuffer& buffer) {
    if (buffer.samples == nullptr && buffer.frames > 0)
        return Error{"audio buffer without samples"};
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(buffer);
        queuedFrames_ += buffer.frames;
    }
    wake_.notify_all();
    return {};
}

void PacedStream::Reset() {
    std::vector<QueuedBuffer> returned;
    {
        std::unique_lock lock(mutex_);
        if (!queue_.empty() && playing_) {
            // What has played by now, as PositionFrames counts it: into the
            // buffers behind the front one if the pacer has not woken yet.
            uint64_t elapsed = FramesSince(frontStart_, Clock::now());
            for (const QueuedBuffer& buffer : queue_) {
                const uint64_t partial = std::min<uint64_t>(buffer.frames, elapsed);
                if (partial == 0) break;
                elapsed -= partial;
                playedFrames_ += partial;
                if (sink_) {
                    std::lock_guard sinkLock(sinkMutex_);
                    sink_->Write(buffer.samples, partial);
                }
            }
        }
        returned.assign(queue_.begin(), queue_.end());
        queue_.clear();
        queuedFrames_ = 0;
        playing_ = false;
        ++generation_;
        wake_.notify_all();
        // A callback for a buffer the pacer took before the reset may still run;
        // wait for it unless this is that callback calling us.
        if (std::this_thread::get_id() != thread_.get_id()) {
            callbacksIdle_.wait(lock, [this] { return callbacksRunning_ == 0; });
        }
    }
    for (const QueuedBuffer& b : returned) {
        if (done_) done_(b);
    }
}

uint64_t PacedStream::PositionFrames() const {
    std::lock_guard lock(mutex_);
    uint64_t position = playedFrames_;
    if (playing_ && !queue_.empty()) {
        // Past the front buffer's end while the pacer has yet to wake for it,
        // the buffers behind it are playing already: the position follows
        // the clock up to the end of the queue, not the pacer's wake-ups.
        position += std::min<uint64_t>(queuedFrames_, FramesSince(frontStart_, Clock::now()));
    }
    return position;
}

void PacedStream::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        if (!playing_) {
            playing_ = true;
            frontStart_ = Clock::now();
        }
        const QueuedBuffer front = queue_.front();
        const uint64_t generation = generation_;
        const auto end = frontStart_ + std::chrono::nanoseconds(front.frames * 1000000000ull /
                                                                (format().sampleRate * speed_));
        wake_.wait_until(lock, end, [&] { return quit_ || generation_ != generation; });
        if (quit_) return;
        if (generation_ != generation) continue;  // Reset returned the buffer

        queue_.pop_front();
        queuedFrames_ -= front.frames;
        playedFrames_ += front.frames;
        frontStart_ = end;                     // the next buffer follows without a gap...
        if (queue_.empty()) playing_ = false;  // ...unless the queue ran dry
        ++callbacksRunning_;
        lock.unlock();
        if (sink_ && front.frames > 0) {
            std::lock_guard sinkLock(sinkMutex_);
            sink_->Write(front.samples, front.frames);
        }
        if (done_) done_(front);
        lock.lock();
        --callbacksRunning_;
        callbacksIdle_.notify_all();
    }
}

}  // namespace tovi::audio
