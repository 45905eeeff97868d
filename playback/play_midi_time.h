// The playback clock: milliseconds on the performance's one timeline, which
// is the voice stream as the wave output device has played it. The MIDI
// playback thread reads time through this interface only; tests give it a
// clock of their own.
#pragma once

#include <cstdint>
#include <optional>

namespace tovi {

class CWaveOutThread;

class CPlayMidiTime {
  public:
    virtual ~CPlayMidiTime() = default;
    // Milliseconds since the start of the performance.
    virtual int64_t GetTime() = 0;
    // The same in microseconds, as finely as the clock knows it; none while
    // the clock does not run (the accompaniment is then not lined up by it).
    virtual std::optional<int64_t> GetTimeUs() { return GetTime() * 1000; }
};

// The wave output thread's position, moved by the user's "AVOffsetMs"
// setting: a positive offset delays the voice against the accompaniment
// (the accompaniment is sent that much earlier), for sound systems whose
// two streams differ in latency; a negative one holds the accompaniment
// back. While the thread has no stream open the time is 0, which holds the
// accompaniment at its next event.
//
// Threads: GetTime from any thread; it takes the wave output thread's lock.
class CToviMidiTime : public CPlayMidiTime {
  public:
    // `thread` must outlive the clock.
    explicit CToviMidiTime(CWaveOutThread& thread, int avOffsetMs = 0)
        : thread_(thread), avOffsetMs_(avOffsetMs) {}

    int64_t GetTime() override;
    std::optional<int64_t> GetTimeUs() override;

  private:
    CWaveOutThread& thread_;
    int avOffsetMs_;
};

}  // namespace tovi
