// Plays a synthesiser port through a wave output backend: a rendering
// thread keeps a few short buffers (44100 Hz stereo 16-bit) on the stream,
// refilling each as soon as it comes back. Messages sent to the port are
// heard one buffer later at most.
//
// Threads: Start and the destructor on the owner's thread; the rendering
// thread renders and queues; the backend's done callback only hands the
// buffer back under `mutex_`.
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
    static Result<std::unique_ptr<LiveOutput>> Start(SynthPort& port, audio::OutputBackend& backend,
                                                     size_t bufferFrames = 512,
                                                     size_t bufferCount = 4);
    ~LiveOutput();
    LiveOutput(const LiveOutput&) = delete;
    LiveOutput& operator=(const LiveOutput&) = delete;

    // Frames the device has played so far.
    uint64_t PositionFrames() const { return stream_->PositionFrames(); }

  private:
    LiveOutput(SynthPort& port, size_t bufferFrames, size_t bufferCount);
    void Run();

    SynthPort& port_;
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
