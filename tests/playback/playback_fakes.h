// Stand-ins shared by the live playback tests: a PCM source with a known
// byte pattern, and an audio backend whose streams play only when the test
// says so and report whatever position the test sets.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/output.h"
#include "voice/audio_data_source.h"

namespace tovi::testing {

// Made with MakeSource: `totalBytes` of 16 kHz mono PCM whose byte i is (i * 7) & 0xFF.
class PatternSource : public AudioDataSource {
  public:
    explicit PatternSource(uint32_t totalBytes) : totalBytes_(totalBytes) { AddRef(); }
    ~PatternSource() override = default;

    static uint8_t ByteAt(uint32_t i) { return static_cast<uint8_t>(i * 7); }

    const PcmFormat& GetFormat() const override { return format; }
    bool Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) override {
        ++reads;
        if (reads == failAtRead) return false;
        const uint32_t n = std::min(byteCount, totalBytes_ - position_);
        for (uint32_t i = 0; i < n; ++i) destination[i] = ByteAt(position_ + i);
        position_ += n;
        *written = n;
        return true;
    }
    bool IsFinished() const override { return position_ >= totalBytes_; }
    bool Rewind() override {
        position_ = 0;
        return rewindSucceeds;
    }

    PcmFormat format;
    int reads = 0;
    int failAtRead = -1;  // the read (counting from 1) that fails
    bool rewindSucceeds = true;

  private:
    uint32_t totalBytes_;
    uint32_t position_ = 0;
};

// Holds one reference; the last holder (the test or the thread) deletes.
struct Releaser {
    void operator()(RefCntObject* object) const { object->Release(); }
};
template <class T>
using Held = std::unique_ptr<T, Releaser>;

inline Held<PatternSource> MakeSource(uint32_t totalBytes) {
    return Held<PatternSource>(new PatternSource(totalBytes));
}

// Streams that play a buffer only when the test calls Complete.
class ManualBackend : public audio::OutputBackend {
  public:
    struct Shared {
        std::mutex mutex;
        std::deque<audio::QueuedBuffer> queue;
        std::vector<size_t> queuedFrames;  // every buffer ever queued, in order
        uint64_t positionFrames = 0;
        bool open = false;
        int opened = 0;
        audio::DoneCallback done;
    };

    class Stream : public audio::OutputStream {
      public:
        Stream(const audio::Format& format, std::shared_ptr<Shared> shared)
            : OutputStream(format), shared_(std::move(shared)) {}
        ~Stream() override {
            Reset();
            std::lock_guard lock(shared_->mutex);
            shared_->open = false;
        }
        Status Queue(const audio::QueuedBuffer& buffer) override {
            std::lock_guard lock(shared_->mutex);
            shared_->queue.push_back(buffer);
            shared_->queuedFrames.push_back(buffer.frames);
            return {};
        }
        void Reset() override {
            std::deque<audio::QueuedBuffer> returned;
            {
                std::lock_guard lock(shared_->mutex);
                returned.swap(shared_->queue);
            }
            for (const auto& buffer : returned) shared_->done(buffer);
        }
        uint64_t PositionFrames() const override {
            std::lock_guard lock(shared_->mutex);
            return shared_->positionFrames;
        }

      private:
        std::shared_ptr<Shared> shared_;
    };

    std::string name() const override { return "manual"; }
    Result<std::unique_ptr<audio::OutputStream>> Open(const audio::Format& format,
                                                      audio::StreamRole,
                                                      audio::DoneCallback done) override {
        std::lock_guard lock(shared->mutex);
        shared->done = std::move(done);
        shared->open = true;
        ++shared->opened;
        return std::unique_ptr<audio::OutputStream>(std::make_unique<Stream>(format, shared));
    }

    // Plays the front buffer to its end; false when none is queued.
    bool Complete() {
        audio::QueuedBuffer buffer;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->queue.empty()) return false;
            buffer = shared->queue.front();
            shared->queue.pop_front();
            shared->positionFrames += buffer.frames;
        }
        shared->done(buffer);
        return true;
    }
    size_t Queued() {
        std::lock_guard lock(shared->mutex);
        return shared->queue.size();
    }
    std::vector<size_t> QueuedFrames() {
        std::lock_guard lock(shared->mutex);
        return shared->queuedFrames;
    }
    bool IsOpen() {
        std::lock_guard lock(shared->mutex);
        return shared->open;
    }
    void SetPosition(uint64_t frames) {
        std::lock_guard lock(shared->mutex);
        shared->positionFrames = frames;
    }

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

}  // namespace tovi::testing
