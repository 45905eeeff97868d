// Wave output: one stream of 16-bit interleaved PCM played by a backend.
//
// The model is the one the wave output thread is written against: open with
// a format, queue buffers that stay the owner's memory until they come back,
// be told of every buffer that has been played, reset (every queued buffer
// comes back at once), close, and ask how many frames have actually been
// played. Backends are chosen by name (see backends.h).
//
// Threads: Queue, Reset, Close and PositionFrames may be called from any
// thread. The done callback runs on a thread of the backend, never with a
// backend lock held, so it may call Queue; the owner usually turns it into a
// message to its own thread. Every buffer queued is reported exactly once;
// when Reset or Close returns, every buffer queued before it has been
// reported and no callback for it is still running. (Reset called from
// inside the done callback cannot wait for that; it only asks, and the
// remaining buffers are reported once the callback has returned.)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/result.h"

namespace tovi::audio {

struct Format {
    uint32_t sampleRate = 44100;  // frames per second
    uint16_t channels = 2;        // samples are always signed 16-bit
};

// Which of the performance's two streams this is (names the wav backend's files).
enum class StreamRole { kVoice, kSynth };

struct QueuedBuffer {
    const int16_t* samples = nullptr;  // interleaved; valid until reported done
    size_t frames = 0;
    void* cookie = nullptr;  // handed back in the done callback
};

using DoneCallback = std::function<void(const QueuedBuffer&)>;

class OutputStream {
  public:
    virtual ~OutputStream() = default;

    const Format& format() const { return format_; }

    // Appends a buffer to the play queue.
    virtual Status Queue(const QueuedBuffer& buffer) = 0;
    // Stops at once; every queued buffer is reported done. The stream stays
    // open and the position goes on from where playing stopped.
    virtual void Reset() = 0;
    // Frames actually played since the stream opened.
    virtual uint64_t PositionFrames() const = 0;

    // Muted, the stream plays on in silence: its buffers are taken and
    // reported and its position runs as ever, only what is heard (or
    // written) is zero, from the samples that leave next. Any thread.
    void SetMuted(bool muted) { muted_.store(muted, std::memory_order_relaxed); }
    bool IsMuted() const { return muted_.load(std::memory_order_relaxed); }

  protected:
    explicit OutputStream(const Format& format) : format_(format) {}

  private:
    Format format_;
    std::atomic<bool> muted_{false};
};

class OutputBackend {
  public:
    virtual ~OutputBackend() = default;
    virtual std::string name() const = 0;
    // Opens a stream; destroying it closes it (as Reset does first).
    virtual Result<std::unique_ptr<OutputStream>> Open(const Format& format, StreamRole role,
                                                       DoneCallback done) = 0;
};

}  // namespace tovi::audio
