#include "platform/synth/live_output.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tovi::synth {
namespace {

constexpr int64_t kSubframes = 256;  // the alignment's fraction of a frame
constexpr size_t kMaxLateRecords = 1u << 20;
// FluidSynth dithers its 16-bit output: silence comes out within a step or two of 0.
constexpr int kQuietLevel = 4;

// A buffer that comes back late is a gap in the band: render ahead of the
// rest of the process where the system lets us (it does not for an ordinary
// user without a real-time limit; then the thread simply stays as it is).
void RaiseToRealTime() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 11;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

LiveOutput::LiveOutput(SynthPort& port, audio::OutputBackend& backend, size_t bufferFrames,
                       size_t bufferCount)
    : port_(port),
      backend_(backend),
      bufferFrames_(bufferFrames),
      buffers_(bufferCount, std::vector<int16_t>(2 * bufferFrames)) {}

Result<std::unique_ptr<LiveOutput>> LiveOutput::Start(SynthPort& port,
                                                      audio::OutputBackend& backend,
                                                      size_t bufferFrames, size_t bufferCount) {
    if (bufferFrames == 0 || bufferCount == 0)
        return Error{"no buffers for the synthesiser output"};
    return std::unique_ptr<LiveOutput>(new LiveOutput(port, backend, bufferFrames, bufferCount));
}

LiveOutput::~LiveOutput() {
    Pause();
}

Status LiveOutput::Resume(bool held) {
    if (stream_) return Status{};
    audio::Format format{static_cast<uint32_t>(port_.sampleRateHz()), 2};
    auto stream =
        backend_.Open(format, audio::StreamRole::kSynth, [this](const audio::QueuedBuffer& done) {
            {
                std::lock_guard lock(mutex_);
                free_.push_back(reinterpret_cast<size_t>(done.cookie));
            }
            wake_.notify_one();
        });
    if (!stream) return stream.error();
    {
        std::lock_guard lock(mutex_);
        quit_ = false;
        free_.clear();
        for (size_t i = 0; i < buffers_.size(); ++i) free_.push_back(i);
        lateFrames_.clear();
        aligned_ = false;
        provisional_ = false;
        stepCandidate_.reset();
    }
    quiet_ = false;
    renderedFrames_ = 0;
    stream_ = std::move(stream.value());
    if (!held) Begin();
    return Status{};
}

void LiveOutput::Begin() {
    if (stream_ && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void LiveOutput::Pause() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // What the thread had no buffer left for still reaches the port (a stop's
    // all sound off above all), in order.
    std::deque<Message> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(messages_);
    }
    for (const Message& m : left) port_.Send(m.status, m.data1, m.data2);
    stream_.reset();  // returns the queued buffers, which are still ours
}

void LiveOutput::Enqueue(const Message& message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
}

void LiveOutput::Send(uint8_t status, uint8_t data1, uint8_t data2) {
    if (!stream_) {
        port_.Send(status, data1, data2);
        return;
    }
    Enqueue({kAtOnce, status, data1, data2});
}

void LiveOutput::Schedule(int64_t dueUs, uint8_t status, uint8_t data1, uint8_t data2) {
    if (!stream_) {
        port_.Send(status, data1, data2);
        return;
    }
    Enqueue({std::max<int64_t>(dueUs, kAtOnce + 1), status, data1, data2});
}

void LiveOutput::AlignClock(int64_t clockUs, uint64_t frame) {
    const double rate = port_.sampleRateHz();
    const auto measured = static_cast<int64_t>(std::llround(
        (static_cast<double>(frame) - static_cast<double>(clockUs) * rate / 1e6) * kSubframes));
    std::lock_guard lock(mutex_);
    if (!aligned_ || provisional_ || frame == 0) {
        offsetSubframes_ = measured;
        aligned_ = true;
        provisional_ = frame == 0;
        provisionalAt_ = std::chrono::steady_clock::now();
        stepCandidate_.reset();
        return;
    }
    const int64_t current = offsetSubframes_;
    const int64_t step = measured - current;
    const auto msSubframes = static_cast<int64_t>(rate / 1000.0 * kSubframes);
    if (std::abs(step) < msSubframes) {
        offsetSubframes_ = current + step / 4;
        stepCandidate_.reset();
    } else if (stepCandidate_ && std::abs(measured - *stepCandidate_) < msSubframes) {
        // A second reading agrees: the stream or the clock really moved.
        offsetSubframes_ = measured;
        stepCandidate_.reset();
    } else {
        stepCandidate_ = measured;  // one reading alone may be a stale position
    }
}

bool LiveOutput::AllApplied() const {
    std::lock_guard lock(mutex_);
    return messages_.empty();
}

std::vector<uint32_t> LiveOutput::LateFrames() const {
    std::lock_guard lock(mutex_);
    return lateFrames_;
}

void LiveOutput::RenderBuffer(int16_t* out) {
    const uint64_t start = renderedFrames_, end = start + bufferFrames_;
    const double framesPerUs = port_.sampleRateHz() / 1e6;
    uint64_t at = start;
    while (true) {
        // The next message due at or before `at` is applied; otherwise the
        // sound runs on to the next message's frame or the buffer's end.
        uint64_t until = end;
        std::optional<Message> apply;
        {
            std::lock_guard lock(mutex_);
            if (!messages_.empty()) {
                const Message& m = messages_.front();
                const bool timed = m.dueUs != kAtOnce;
                int64_t due = static_cast<int64_t>(at);
                if (timed && !aligned_)
                    due = INT64_MAX;  // it waits for the clock to say where it falls
                else if (timed)
                    due = (static_cast<int64_t>(std::llround(static_cast<double>(m.dueUs) *
                                                             framesPerUs * kSubframes)) +
                           offsetSubframes_) /
                          kSubframes;
                if (due <= static_cast<int64_t>(at)) {
                    apply = m;
                    messages_.pop_front();
                    if (timed && lateFrames_.size() < kMaxLateRecords)
                        lateFrames_.push_back(static_cast<uint32_t>(
                            std::min<int64_t>(UINT32_MAX, static_cast<int64_t>(at) - due)));
                } else {
                    until = std::min<uint64_t>(end, static_cast<uint64_t>(due));
                }
            }
        }
        if (apply) {
            port_.Send(apply->status, apply->data1, apply->data2);
            continue;
        }
        if (at >= end) return;
        port_.RenderS16(out + 2 * (at - start), until - at);
        at = until;
    }
}

void LiveOutput::Run() {
    RaiseToRealTime();
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return quit_ || !free_.empty(); });
        if (quit_) return;
        const size_t index = free_.front();
        free_.pop_front();
        if (renderedFrames_ == 0 && aligned_ && provisional_) {
            // The stream begins now, not when the clock was read.
            const auto now = std::chrono::steady_clock::now();
            offsetSubframes_ -=
                static_cast<int64_t>(std::chrono::duration<double>(now - provisionalAt_).count() *
                                     port_.sampleRateHz() * kSubframes);
            provisionalAt_ = now;
        }
        lock.unlock();
        int16_t* const buffer = buffers_[index].data();
        RenderBuffer(buffer);
        const auto [low, high] = std::minmax_element(buffer, buffer + 2 * bufferFrames_);
        quiet_ = *low >= -kQuietLevel && *high <= kQuietLevel && AllApplied();
        // A failed queue leaves the buffer out of play (and its frames out
        // of the stream's count); the rest keep going.
        if (stream_
                ->Queue(audio::QueuedBuffer{buffer, bufferFrames_, reinterpret_cast<void*>(index)})
                .ok())
            renderedFrames_ += bufferFrames_;
        lock.lock();
    }
}

}  // namespace tovi::synth
