// The wave output thread: plays one AudioDataSource (the song's voice) on a
// stream of the audio backend, and is the master clock of a performance.
//
// Sixteen buffers of 16000 bytes are filled from the source and queued when
// playback starts; each one the stream has played comes back to this thread
// as message kWaveOutDoneMessage and is refilled and queued again until the
// source is finished. Once the last buffer is back, or when the owner asks,
// the thread resets and closes the stream and tells its listener. The
// position is the audio actually played, in milliseconds; 0 while no stream
// is open.
//
// Threads: Start, Stop, SetListener, Play and StopPlaying belong to the
// owner; GetPosition may be called from any thread (the MIDI playback thread
// calls it continuously). `lock_` guards every field below it; the thread
// holds it while it handles a message (and so while it reads the source) and
// Play while it fills the first buffers. The position is read under
// `positionLock_` alone, which guards the stream pointer and its rate (set
// and cleared under both locks): a position query never waits for a refill,
// which may take longer than the accompaniment can wait for its clock. The
// backend's completion callback only posts a message and takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/ref_ptr.h"
#include "foundation/sync.h"
#include "foundation/thread.h"
#include "platform/audio/output.h"

namespace tovi {

class AudioDataSource;

// Message numbers of the thread's queue.
inline constexpr uint32_t kWaveOutDoneMessage = 957;   // wParam: the stream; lParam: the CWaveHdr
inline constexpr uint32_t kWaveOutStopMessage = 1992;  // wParam: the stream to stop

// One output buffer: a block of memory and how much of it holds audio.
class CWaveHdr {
  public:
    CWaveHdr() = default;
    CWaveHdr(const CWaveHdr&) = delete;
    CWaveHdr& operator=(const CWaveHdr&) = delete;
    virtual ~CWaveHdr() { Free(); }

    // Takes `bytes` of memory for the buffer; false (and nothing held) when
    // there is none to be had.
    bool Allocate(uint32_t bytes);
    void Free();

    uint8_t* Data() { return data_.get(); }
    uint32_t BufferBytes() const { return bufferBytes_; }
    // The bytes the stream plays: those the last fill delivered.
    uint32_t recordedBytes = 0;

  private:
    std::unique_ptr<uint8_t[]> data_;
    uint32_t bufferBytes_ = 0;
};

// Told on the wave output thread, with the thread's lock held, each time
// playback has stopped (the source ran out or the owner stopped it): flag 0,
// `a` the serial of the stream that closed (CWaveOutThread::StreamSerial).
// It is told before the thread counts as idle, so an owner whose
// StopPlaying(true) or WaitIdle has returned has been told already.
class CWaveOutListener {
  public:
    virtual ~CWaveOutListener() = default;
    virtual void OnNotify(int flag, uintptr_t a, intptr_t b) = 0;
};

class CWaveOutThread : public CThread {
  public:
    static constexpr int kBufferCount = 16;
    static constexpr uint32_t kBufferBytes = 16000;  // half a second of 16 kHz mono 16-bit

    // `backend` opens the streams and must outlive the thread.
    explicit CWaveOutThread(audio::OutputBackend& backend);
    ~CWaveOutThread() override;

    // Creates the events, then starts the thread. Error texts: 57612 when
    // the events cannot be made, 57615 when the thread does not start.
    bool Start(uint32_t creationFlags = 0, void* security = nullptr, size_t stackSize = 0) override;
    // Stops playback (waiting for it), then the thread.
    int Stop(uint32_t timeoutMs, bool terminate) override;

    // Returns the previous listener. The listener is not owned.
    virtual CWaveOutListener* SetListener(CWaveOutListener* listener);
    // Opens a stream in the source's format and queues the first buffers;
    // the thread keeps a reference to the source until the next Play or its
    // destruction. A playback still running is stopped first. False with an
    // error text: 57615 (the thread does not run), 57606 (no stream in that
    // format), 57621 (the source cannot be rewound or read); the thread is
    // idle again then.
    virtual bool Play(AudioDataSource* source);
    // Asks the thread to stop the playback that runs now; with `wait`,
    // returns once its stream is closed and the listener told. A request
    // still queued when the next Play opens a stream does not stop that one.
    // False when the thread does not run.
    virtual bool StopPlaying(bool wait);
    // Milliseconds played since Play, 0 while no stream is open.
    virtual uint32_t GetPosition();
    // The same, but none while no stream is open (a clock that must tell
    // "not playing" from "at the very start" asks this).
    std::optional<uint32_t> GetOpenPosition();
    // The same in microseconds, to the frame.
    std::optional<int64_t> GetOpenPositionUs();
    virtual bool IsStopping();
    virtual bool WaitIdle(uint32_t timeoutMs);
    // Silences the voice from the samples that leave next, and every
    // playback after, or lets it be heard again; the stream, its position
    // and the source's reads go on as ever (the clock with them).
    void SetMuted(bool muted);
    bool IsMuted();
    // Names the stream the last Play opened: an owner told of a close can
    // tell the end of the playback it runs from that of one it replaced.
    uintptr_t StreamSerial() const { return streamSerial_.load(); }

  protected:
    int OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Fills the buffer from the source: true with 0 bytes when the source is
    // already finished; otherwise the result of the read.
    virtual bool FillBuffer(AudioDataSource* source, CWaveHdr* header);
    virtual void OnBufferDone(uintptr_t stream, CWaveHdr* header);
    // Stops the playback of stream `serial` (a stale request does nothing).
    virtual void DoStop(uintptr_t serial);
    virtual void NotifyListener(int flag, uintptr_t a, intptr_t b);
    virtual bool QueueBuffers(AudioDataSource* source);
    virtual bool WriteBuffer(CWaveHdr* header);

  private:
    bool OpenStream(const struct PcmFormat& format);

    audio::OutputBackend& backend_;
    Event stopping_;  // manual reset; signalled while DoStop runs
    Event idle_;      // manual reset; signalled while no playback runs

    CriticalSection lock_;
    CriticalSection positionLock_;                 // taken inside lock_, never around it
    std::unique_ptr<audio::OutputStream> stream_;  // none while closed
    uint32_t frameBytes_ = 2;
    uint32_t sampleRate_ = 16000;
    // Names each stream in its messages; written by Play under the lock,
    // read by StopPlaying without it.
    std::atomic<uintptr_t> streamSerial_{0};
    int outstanding_ = 0;  // buffers on the stream, not yet handled as done
    RefPtr<AudioDataSource> source_;
    bool muted_ = false;
    CWaveOutListener* listener_ = nullptr;
};

}  // namespace tovi
