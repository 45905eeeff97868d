// The transport of a live performance: play from any point of the song,
// pause, resume and seek, the voice and the accompaniment always started
// together, the way a play from the start starts them.
//
//   CPerformanceTransport transport(wave, clock);
//   transport.SetSong(generator, song.GetAccompanimentScore(), lengthMs);
//   midi.Launch(transport.PassScore(), files, folder);   // once per song
//   transport.SetMidiThread(&midi);
//   transport.Start(0);   transport.Pause();   transport.Seek(60000);
//
// Every start (play, resume, seek) stops both streams, then begins the
// voice at the position (CPerformanceVoice, read up to there before its
// stream opens) and the accompaniment chased to the same position
// (ChaseScore, into the pass score the MIDI thread plays; the notes held
// there struck again, so a resumed chord sounds on), both timed by
// the one clock that counts the new voice stream from 0. The wave output
// queues seconds of audio ahead, so nothing short of restarting both
// streams is heard at once; a pause is a stop that remembers where it was
// heard.
//
// The guide voice is muted on the wave output's stream, not in the source,
// so it goes silent (or comes back) at once while the clock runs on.
//
// Threads: the owner's thread only. The wave output and MIDI threads are
// driven through their own thread-safe calls; the pass score is written
// only while the MIDI thread plays no pass.
#pragma once

#include <cstdint>
#include <string>

#include "midi/midi_data.h"

namespace tovi {

class AudioDataSource;
class CEchoVocalGenerator;
class CPerformanceVoice;
class CPlayMidiThread;
class CPlayMidiTime;
class CWaveOutThread;

// Milliseconds of a song's whole voice stream: lead-in, verses, ending.
uint32_t PerformanceLengthMs(const CEchoVocalGenerator& generator);

class CPerformanceTransport {
  public:
    enum class State { kStopped, kPlaying, kPaused };

    // `wave` and `clock` (which reads `wave`'s position) must outlive this.
    CPerformanceTransport(CWaveOutThread& wave, CPlayMidiTime& clock);
    ~CPerformanceTransport();
    CPerformanceTransport(const CPerformanceTransport&) = delete;
    CPerformanceTransport& operator=(const CPerformanceTransport&) = delete;

    // The song to play: its voice (a reference is held), its accompaniment
    // (not owned; it must outlive the next SetSong) and its length. Stops
    // first. Null for none.
    void SetSong(AudioDataSource* voice, const CMIDIData* score, uint32_t lengthMs);
    // The MIDI thread that plays PassScore(), or null; set while stopped.
    void SetMidiThread(CPlayMidiThread* midi) { midi_ = midi; }
    // The score to Launch the MIDI thread with: each start fills it anew.
    const CMIDIData* PassScore() const { return &pass_; }

    // Both streams from `fromMs` (clamped into the song); false with
    // ErrorText() when the voice or the accompaniment cannot start, and
    // the transport stopped.
    bool Start(uint32_t fromMs);
    // Both streams stop where the voice is heard; nothing while not playing.
    void Pause();
    // From where the pause was; false as Start.
    bool Resume();
    // Playing, both streams go on from `toMs`; paused, the pause moves
    // there. Stopped, nothing: a seek is no way to start.
    bool Seek(uint32_t toMs);
    void Stop();

    State GetState() const { return state_; }
    bool IsPlaying() const { return state_ == State::kPlaying; }
    bool IsPaused() const { return state_ == State::kPaused; }
    // Where the song is heard now: its end once the voice has played out,
    // the pause's position while paused, 0 while stopped.
    uint32_t PositionMs();
    uint32_t LengthMs() const { return lengthMs_; }
    // Song time of the voice stream's 0.
    uint32_t StreamStartMs() const { return streamStartMs_; }
    // The guide voice heard (the default) or muted, at once and for the
    // streams to come.
    void SetGuideVoice(bool on);
    bool IsGuideVoiceOn() const { return guideVoice_; }
    const std::string& ErrorText() const { return error_; }

  private:
    bool Fail(std::string text);
    void StopStreams();

    CWaveOutThread& wave_;
    CPlayMidiTime& clock_;
    CPlayMidiThread* midi_ = nullptr;
    AudioDataSource* voice_ = nullptr;  // one reference
    const CMIDIData* score_ = nullptr;
    uint32_t lengthMs_ = 0;
    CMIDIData pass_;
    CPerformanceVoice* stream_ = nullptr;  // one reference; the wave output holds its own
    State state_ = State::kStopped;
    uint32_t streamStartMs_ = 0;
    uint32_t pausedAtMs_ = 0;
    bool guideVoice_ = true;
    std::string error_;
};

}  // namespace tovi
