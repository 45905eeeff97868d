// The MIDI playback thread: plays the accompaniment score on the software
// synthesiser, each channel message sent when the playback clock reaches
// its due time.
//
// The thread owns the synthesiser: it creates the port, loads the song's
// instrument collections into it and starts its live output on the audio
// backend when it starts (Launch), and takes them down when it ends; the
// collections stay loaded across performances. Play hands it a clock and
// starts one pass over the score's first track; StopPlaying ends that pass
// with all sound off and returns once it has ended. A pass that reaches the
// end of the score keeps the output open until the last notes have died
// away, as the offline render does.
//
// Timing: each message leaves kOutputLeadMs before it is due (the thread
// sleeps until just before then, waking at once on a stop request, and polls
// the clock for the rest) and carries its due time to the synthesiser's live
// output, which applies it at the frame of its own stream that plays when
// the voice clock reaches that time. Each send also reads the voice clock
// and the synthesiser's stream position side by side, so the output knows
// where the two stand, however either has stalled. The lead covers the
// output's buffers and the rendering thread's wake-up: a message that leaves
// on time sounds on its frame, not at the next buffer. Ask for time-critical
// priority (SetPriority(kThreadPriorityTimeCritical)) after Launch.
//
// Threads: Launch, Play, StopPlaying, Stop and the destructor belong to the
// owner; Run, OnMessage, PlayLoop and every synthesiser call run on this
// thread. They meet only through the two events, the play message and the
// clock pointer, which Play sets while no pass runs and the thread clears
// when the pass ends. The score and the file list are set before the
// thread starts and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/sync.h"
#include "foundation/thread.h"
#include "platform/audio/output.h"
#include "playback/accompaniment_schedule.h"

namespace tovi {

class CMIDIData;
class CPlayMidiTime;

namespace synth {
class SynthPort;
class LiveOutput;
}  // namespace synth

inline constexpr uint32_t kPlayMidiMessage = 1792;

class CPlayMidiThread : public CThread {
  public:
    // The clock is within this of a message's leaving time: stop sleeping, poll.
    static constexpr int64_t kPollWindowMs = 2;
    // The synthesiser's live output: buffers of this many frames at 44100 Hz.
    static constexpr size_t kOutputBufferFrames = 512;
    static constexpr size_t kOutputBufferCount = 4;
    // The output renders a buffer as it comes back from the device, when the
    // rest are still queued: a message must be with it that long before its
    // frame plays (46 ms), and some more for a rendering thread that wakes
    // late on a busy machine.
    static constexpr int64_t kOutputLeadMs =
        static_cast<int64_t>(kOutputBufferCount * kOutputBufferFrames * 1000 / 44100) + 30;

    // `backend` carries the synthesiser's sound and must outlive the thread.
    // `outputLeadMs`: how early messages leave (see kOutputLeadMs).
    explicit CPlayMidiThread(audio::OutputBackend& backend, int64_t outputLeadMs = kOutputLeadMs);
    ~CPlayMidiThread() override;

    // The synthesiser's gain (synth::AccompanimentGain of the song, as the
    // offline render uses it), corrected by the arrangement's loudness
    // (accompaniment_gain.h); set before Launch.
    void SetAccompanimentGain(double gain) { accompanimentGain_ = gain; }

    // Ends any pass, then the thread (which closes the synthesiser).
    int Stop(uint32_t timeoutMs, bool terminate) override;

    // Keeps the score (not owned; it must outlive the thread) and the
    // collection files (full paths, loaded in order) and starts the thread.
    // False with an error text: 57616 (events), 57618 (no synthesiser),
    // 57620 (a collection does not load; GetErrorDetail says which and
    // why), 57619 (its sound output does not open), 57611 (anything else).
    virtual bool Launch(const CMIDIData* score, std::vector<std::string> instrumentFiles,
                        std::string folder, uint32_t creationFlags = 0);
    // Ends a pass that still runs, then starts a new one timed by `clock`
    // (not owned; it must stay valid until the pass ends, and the thread
    // lets go of it before it counts as idle again). A thread that does not
    // run plays nothing, and this still returns true.
    virtual bool Play(CPlayMidiTime* clock);
    // Asks the pass to end and, while the thread runs, waits until it has.
    virtual bool StopPlaying();
    virtual bool WaitIdle(uint32_t timeoutMs);
    virtual bool IsStopRequested();

    // Why the last start failed, beyond the error text (which collection,
    // what the backend said); empty when there is nothing more to say.
    std::string GetErrorDetail() const;

  protected:
    int Run() override;
    int OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // On this thread: the port, its collections and its live output. On
    // failure sets the error text and returns false.
    virtual bool InitSynth();
    virtual void CloseSynth();
    virtual bool LoadCollections(const std::vector<std::string>& files, const std::string& folder);
    virtual void UnloadCollections();
    // Control change 120 on every channel.
    virtual void AllSoundOff();
    // The clock's time in milliseconds; 0 while no pass runs.
    virtual int64_t GetTime();
    // One pass over the score: false when it had no track to play or was
    // stopped, true when it reached its end and the band's last notes have
    // rung out (a few seconds at most).
    virtual bool PlayLoop();
    // One channel message to the synthesiser (nothing without a port): due
    // `dueUs` into the clock's time, or at once without it.
    virtual void SendMessage(uint8_t status, uint8_t data1, uint8_t data2,
                             std::optional<int64_t> dueUs);

    synth::SynthPort* Port() { return port_.get(); }
    // The live output; between passes (the thread idle) its record of the
    // last pass may be read from another thread.
    const synth::LiveOutput* Output() const { return output_.get(); }

  private:
    void SetErrorDetail(std::string detail);
    // Tells the output where the clock stands against its stream.
    void AlignOutput();
    // After the last message: waits (bounded, and cut short by a stop) until
    // the output has applied every message. False when stopped.
    bool WaitForOutput();

    audio::OutputBackend& backend_;
    Event stopRequest_;  // manual reset; signalled to end the pass
    Event idle_;         // manual reset; signalled while no pass runs

    const CMIDIData* score_ = nullptr;
    // Made from the score by Play, before the pass is posted, so a pass
    // begins sending at once; only the thread reads it while a pass runs.
    std::optional<std::vector<ScheduledMessage>> schedule_;
    std::vector<std::string> instrumentFiles_;
    std::string folder_;
    std::atomic<CPlayMidiTime*> clock_{nullptr};  // only while a pass runs
    const int64_t outputLeadMs_;
    double accompanimentGain_;

    // This thread only, from InitSynth to CloseSynth.
    std::unique_ptr<synth::SynthPort> port_;
    std::unique_ptr<synth::LiveOutput> output_;

    mutable CriticalSection detailLock_;  // the detail is written by this thread, read by the owner
    std::string errorDetail_;
};

}  // namespace tovi
