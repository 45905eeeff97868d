// ALSA output. A writer thread per stream feeds the PCM in non-blocking mode
// and reports a buffer done once the device has played past its last frame
// (frames written minus the device's delay).
//
// Threads: the writer thread alone calls into libasound after Open. `mutex_`
// guards the queues, the reset request and the position snapshot, which
// PositionFrames interpolates with the steady clock between refreshes.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/app_volume.h"
#include "platform/audio/backends.h"
#include "platform/audio/paced_stream.h"

namespace tovi::audio {
namespace {

using Clock = std::chrono::steady_clock;

// A buffer waits in queue_ until its last frame is written, then in pending_ until the played
// count reaches its endFrame, and then goes to done_. A reset empties both lists at once. Frame
// counts run on across resets for the life of the stream.
class AlsaStream final : public OutputStream {
  public:
    AlsaStream(const Format& format, snd_pcm_t* pcm, DoneCallback done)
        : OutputStream(format), pcm_(pcm), done_(std::move(done)) {
        thread_ = std::thread([this] { Run(); });
    }

    ~AlsaStream() override {
        // Reset runs first so that the owner gets its buffers back while the writer thread still
        // lives. The join must precede the close, because the thread uses pcm_ until it ends.
        Reset();
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
        snd_pcm_close(pcm_);
    }

    Status Queue(const QueuedBuffer& buffer) override {
        // A buffer of zero frames may have null samples; it passes through both lists and is
        // reported in its turn.
        if (buffer.samples == nullptr && buffer.frames > 0)
            return Error{"audio buffer without samples"};
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(buffer);
        }
        wake_.notify_all();
        return {};
    }

    void Reset() override {
        std::unique_lock lock(mutex_);
        // On the writer thread, inside a done callback, waiting would deadlock: only that thread
        // can clear the request.
        if (std::this_thread::get_id() == thread_.get_id()) {
            resetRequested_ = true;  // handled when the callback returns
            return;
        }
        resetRequested_ = true;
        wake_.notify_all();
        resetDone_.wait(lock, [this] { return !resetRequested_ || quit_; });
    }

    uint64_t PositionFrames() const override {
        std::lock_guard lock(mutex_);
        // While the PCM is not running the clock must not advance the position, so the last
        // snapshot stands.
        if (!running_) return snapshotFrames_;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - snapshotAt_)
                      .count();
        // 10 ms after a snapshot at 44100 Hz this adds 441 frames. The cap below keeps the
        // estimate from passing what was handed to the device.
        uint64_t extra =
            static_cast<uint64_t>(std::max<int64_t>(0, ns)) * format().sampleRate / 1000000000u;
        return std::min(snapshotFrames_ + extra, writtenFrames_);
    }

  private:
    struct Pending {
        QueuedBuffer buffer;
        uint64_t endFrame;  // stream frame just after the buffer's last
    };

    // Frames the device has played; writer thread only.
    uint64_t PlayedNow() {
        // The delay is the number of frames still ahead of the listener: 44100 written with a
        // delay of 4410 gives 39690 played. An error or a negative delay counts as none, and the
        // min keeps the unsigned subtraction from wrapping. Reading writtenFrames_ without the
        // lock works because only this thread changes it.
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) delay = 0;
        return writtenFrames_ - std::min<uint64_t>(writtenFrames_, static_cast<uint64_t>(delay));
    }

    // Each pass serves a reset first, then reports played buffers, then sleeps or writes one
    // piece. The lock is released around libasound calls and callbacks, so state read before such
    // a gap may have changed after it.
    void Run() {
        std::unique_lock lock(mutex_);
        size_t offsetFrames = 0;  // into the front buffer
        while (!quit_) {
            if (resetRequested_) {
                lock.unlock();
                // Taken before the drop, which discards the device's unplayed frames and with them
                // the delay this count rests on.
                uint64_t played = PlayedNow();
                snd_pcm_drop(pcm_);
                snd_pcm_prepare(pcm_);
                lock.lock();
                std::vector<QueuedBuffer> returned;
                // Pending buffers were queued earlier than those in queue_, so this order reports
                // the oldest first.
                for (const Pending& p : pending_) returned.push_back(p.buffer);
                for (const QueuedBuffer& b : queue_) returned.push_back(b);
                pending_.clear();
                queue_.clear();
                offsetFrames = 0;
                // Dropped frames will never be heard, so the written count falls back to the
                // played one: with 8820 written and 6000 played, both go on from 6000.
                writtenFrames_ = played;
                snapshotFrames_ = played;
                running_ = false;
                lock.unlock();
                for (const QueuedBuffer& b : returned) {
                    if (done_) done_(b);
                }
                lock.lock();
                // Cleared only after the callbacks, so that a waiting Reset returns once its
                // buffers have been reported.
                resetRequested_ = false;
                resetDone_.notify_all();
                continue;
            }

            // Report what the device has played.
            const bool idle = pending_.empty() && queue_.empty();
            lock.unlock();
            // With both lists empty, all that was written has already been counted as played, and
            // the device need not be asked.
            const uint64_t played = idle ? writtenFrames_ : PlayedNow();
            snd_pcm_state_t state = snd_pcm_state(pcm_);
            lock.lock();
            snapshotFrames_ = played;
            snapshotAt_ = Clock::now();
            running_ = state == SND_PCM_STATE_RUNNING;
            std::vector<QueuedBuffer> finished;
            // endFrame never decreases along the list, so the first buffer still playing ends the
            // search.
            while (!pending_.empty() && pending_.front().endFrame <= played) {
                finished.push_back(pending_.front().buffer);
                pending_.pop_front();
            }
            if (!finished.empty()) {
                lock.unlock();
                for (const QueuedBuffer& b : finished) {
                    if (done_) done_(b);
                }
                lock.lock();
                // The callbacks ran unlocked and may have queued buffers or asked for a reset, so
                // start the pass afresh.
                continue;
            }

            if (queue_.empty()) {
                // Nothing to write: wake for new buffers, or soon to report the
                // ones still in the device.
                if (pending_.empty()) {
                    wake_.wait(lock,
                               [this] { return quit_ || resetRequested_ || !queue_.empty(); });
                } else {
                    wake_.wait_for(lock, std::chrono::milliseconds(5));
                }
                continue;
            }

            // The buffer stays in queue_ during the unlocked write. Only this thread removes
            // entries, so it is still the front one afterwards.
            QueuedBuffer front = queue_.front();
            const unsigned channels = format().channels;
            lock.unlock();
            snd_pcm_sframes_t n = 0;
            // An empty buffer skips the write, and n = 0 still lets it complete below.
            if (offsetFrames < front.frames) {
                const size_t frames = front.frames - offsetFrames;
                const int16_t* heard =
                    IsMuted() ? Silence(frames * channels, scratch_)
                              : ApplyApplicationVolume(front.samples + offsetFrames * channels,
                                                       frames * channels, scratch_);
                // A non-blocking write may take fewer frames than offered: if 600 of 1024 are
                // taken, offsetFrames becomes 600 and the next pass offers 424.
                n = snd_pcm_writei(pcm_, heard, frames);
            }
            if (n == -EAGAIN) {
                // The device is full. Waiting at most 10 ms for room also bounds how long a reset
                // or quit goes unnoticed here.
                snd_pcm_wait(pcm_, 10);
                n = 0;
            } else if (n < 0) {
                // An underrun or a suspend: recover and go on; what was lost is lost.
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) snd_pcm_prepare(pcm_);
                // Zero leaves offsetFrames alone, so the next pass offers the refused frames
                // again.
                n = 0;
            }
            lock.lock();
            if (resetRequested_) continue;  // the buffer is returned by the reset
            offsetFrames += static_cast<size_t>(n);
            writtenFrames_ += static_cast<uint64_t>(n);
            if (offsetFrames >= front.frames && !queue_.empty()) {
                queue_.pop_front();
                // writtenFrames_ already includes this buffer's last piece, which makes it the
                // buffer's end position.
                pending_.push_back(Pending{front, writtenFrames_});
                offsetFrames = 0;
            }
        }
    }

    snd_pcm_t* pcm_;
    // Must stay untouched until snd_pcm_writei returns, as the samples being written may lie here.
    std::vector<int16_t> scratch_;  // the writer thread's scaled samples
    DoneCallback done_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable resetDone_;
    std::deque<QueuedBuffer> queue_;  // not yet fully written
    std::deque<Pending> pending_;     // written, not yet played
    uint64_t writtenFrames_ = 0;
    uint64_t snapshotFrames_ = 0;
    Clock::time_point snapshotAt_{};
    bool running_ = false;
    bool resetRequested_ = false;
    bool quit_ = false;
    std::thread thread_;
};

// Opens the named PCM device for each stream, or falls back to a PacedStream without a sink, so a
// missing device is not an error to the caller.
class AlsaBackend final : public OutputBackend {
  public:
    AlsaBackend(std::string device, NoteCallback note)
        : device_(std::move(device)), note_(std::move(note)) {}
    std::string name() const override { return "alsa"; }

    Result<std::unique_ptr<OutputStream>> Open(const Format& format, StreamRole,
                                               DoneCallback done) override {
        if (format.sampleRate == 0 || format.channels == 0)
            return Error{"unsupported audio format"};
        snd_pcm_t* pcm = nullptr;
        int rc = snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (rc >= 0) {
            rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                    format.channels, format.sampleRate, 1,
                                    100000);  // 100 ms of device latency
            // No stream will own the handle after a failed setup; rc keeps the cause for the note.
            if (rc < 0) snd_pcm_close(pcm);
        }
        if (rc < 0) {
            // The exchange lets just the first failure through, even when two streams open at
            // once.
            if (!noted_.exchange(true) && note_) {
                note_("no ALSA device opens (\"" + device_ + "\": " + snd_strerror(rc) +
                      "); playing without sound");
            }
            return std::unique_ptr<OutputStream>(
                std::make_unique<PacedStream>(format, std::move(done), nullptr));
        }
        return std::unique_ptr<OutputStream>(
            std::make_unique<AlsaStream>(format, pcm, std::move(done)));
    }

  private:
    std::string device_;
    NoteCallback note_;
    std::atomic<bool> noted_{false};
};

// libasound prints its own complaints to stderr; ours are the notes above.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<OutputBackend> MakeAlsaBackend(const std::string& device, NoteCallback note) {
    static std::once_flag quiet;
    // libasound's error handler is process-wide, so one installation serves every backend made
    // here.
    std::call_once(quiet, [] { snd_lib_error_set_handler(&QuietAlsa); });
    return std::make_unique<AlsaBackend>(device, std::move(note));
}

}  // namespace tovi::audio
