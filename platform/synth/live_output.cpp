#include "platform/synth/live_output.h"

namespace tovi::synth {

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

Status LiveOutput::Resume() {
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
    }
    stream_ = std::move(stream.value());
    thread_ = std::thread([this] { Run(); });
    return Status{};
}

void LiveOutput::Pause() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    stream_.reset();  // returns the queued buffers, which are still ours
}

void LiveOutput::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return quit_ || !free_.empty(); });
        if (quit_) return;
        const size_t index = free_.front();
        free_.pop_front();
        lock.unlock();
        port_.RenderS16(buffers_[index].data(), bufferFrames_);
        // A failed queue leaves the buffer out of play; the rest keep going.
        (void)stream_->Queue(audio::QueuedBuffer{buffers_[index].data(), bufferFrames_,
                                                 reinterpret_cast<void*>(index)});
        lock.lock();
    }
}

}  // namespace tovi::synth
