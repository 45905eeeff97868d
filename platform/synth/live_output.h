// Plays a synthesiser port through a wave output backend: while resumed, a
// rendering thread keeps a few short buffers (44100 Hz stereo 16-bit) on
// the stream, refilling each as soon as it comes back. Messages sent to the
// port are heard one buffer later at most. While paused there is no stream
// and nothing is rendered: the device is free and no frames are produced.
//
// Threads: Start, Resume, Pause and the destructor on the owner's thread;
// the rendering thread renders and queues; the backend's done callback only
// hands the buffer back under `mutex_`.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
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
    Status Resume();
    // Stops rendering and closes the stream.
    void Pause();
    bool IsResumed() const { return stream_ != nullptr; }

    // Frames the device has played since the last Resume (0 while paused).
    uint64_t PositionFrames() const { return stream_ ? stream_->PositionFrames() : 0; }

  private:
    LiveOutput(SynthPort& port, audio::OutputBackend& backend, size_t bufferFrames,
               size_t bufferCount);
    void Run();

    SynthPort& port_;
    audio::OutputBackend& backend_;
    size_t bufferFrames_;
    std::vector<std::vector<int16_t>> buffers_;
    std::unique_ptr<audio::OutputStream> stream_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<size_t> free_;  // buffers back from the device
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace tovi::synth
