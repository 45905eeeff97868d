#include "platform/audio/paced_stream.h"

#include "platform/audio/app_volume.h"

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
        queuedAt_.push_back(Clock::now());
        queuedFrames_ += buffer.frames;
    }
    wake_.notify_all();
    return {};
}

const int16_t* PacedStream::Heard(const int16_t* samples, size_t frames) {
    return IsMuted() ? Silence(frames * format().channels, silence_) : samples;
}

void PacedStream::Reset() {
    std::vector<QueuedBuffer> returned;
    {
        std::unique_lock lock(mutex_);
        if (!queue_.empty() && playing_) {
            // What has played by now, as PositionFrames counts it: into the
            // buffers behind the front one if the pacer has not woken yet.
            const auto now = Clock::now();
            auto start = frontStart_;
            for (size_t i = 0; i < queue_.size(); ++i) {
                if (i > 0) start = std::max(start, queuedAt_[i]);
                const uint64_t partial =
                    std::min<uint64_t>(queue_[i].frames, FramesSince(start, now));
                if (partial == 0) break;
                playedFrames_ += partial;
                if (sink_) {
                    std::lock_guard sinkLock(sinkMutex_);
                    sink_->Write(Heard(queue_[i].samples, partial), partial);
                }
                if (partial < queue_[i].frames) break;
                start += Duration(queue_[i].frames);
            }
        }
        returned.assign(queue_.begin(), queue_.end());
        queue_.clear();
        queuedAt_.clear();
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
        // the clock, not the pacer's wake-ups. Each buffer plays from the end
        // of the one before or from when it came, whichever is later.
        const auto now = Clock::now();
        auto start = frontStart_;
        for (size_t i = 0; i < queue_.size(); ++i) {
            if (i > 0) start = std::max(start, queuedAt_[i]);
            const uint64_t played = std::min<uint64_t>(queue_[i].frames, FramesSince(start, now));
            position += played;
            if (played < queue_[i].frames) break;
            start += Duration(queue_[i].frames);
        }
    }
    return position;
}

std::chrono::nanoseconds PacedStream::Duration(size_t frames) const {
    return std::chrono::nanoseconds(frames * 1000000000ull / (format().sampleRate * speed_));
}

void PacedStream::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        if (!playing_) {
            // It plays from when it came, however late this thread wakes.
            playing_ = true;
            frontStart_ = queuedAt_.front();
        }
        const QueuedBuffer front = queue_.front();
        const uint64_t generation = generation_;
        const auto end = frontStart_ + Duration(front.frames);
        wake_.wait_until(lock, end, [&] { return quit_ || generation_ != generation; });
        if (quit_) return;
        if (generation_ != generation) continue;  // Reset returned the buffer

        queue_.pop_front();
        queuedAt_.pop_front();
        queuedFrames_ -= front.frames;
        playedFrames_ += front.frames;
        // The next buffer follows without a gap, unless it came after this
        // one ended (the queue ran dry and it plays from then), or there is
        // none yet.
        if (queue_.empty())
            playing_ = false;
        else
            frontStart_ = std::max(end, queuedAt_.front());
        ++callbacksRunning_;
        lock.unlock();
        if (sink_ && front.frames > 0) {
            std::lock_guard sinkLock(sinkMutex_);
            sink_->Write(Heard(front.samples, front.frames), front.frames);
        }
        if (done_) done_(front);
        lock.lock();
        --callbacksRunning_;
        callbacksIdle_.notify_all();
    }
}

}  // namespace tovi::audio
