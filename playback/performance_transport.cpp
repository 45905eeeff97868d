#include "playback/performance_transport.h"

#include <algorithm>

#include "foundation/string_table.h"
#include "playback/chased_score.h"
#include "playback/performance_voice.h"
#include "playback/play_midi_thread.h"
#include "playback/playback_strings.h"
#include "playback/wave_out_thread.h"
#include "voice/echo_vocal_generator.h"

namespace tovi {

uint32_t PerformanceLengthMs(const CEchoVocalGenerator& generator) {
    const int32_t songEndMs = generator.GetSongEndMs();
    return (generator.LeadInBytes() + generator.EndingBytes()) / CPerformanceVoice::kBytesPerMs +
           static_cast<uint32_t>(songEndMs > 0 ? songEndMs : 0);
}

CPerformanceTransport::CPerformanceTransport(CWaveOutThread& wave, CPlayMidiTime& clock)
    : wave_(wave), clock_(clock) {}

CPerformanceTransport::~CPerformanceTransport() {
    Stop();
    if (stream_) stream_->Release();
    if (voice_) voice_->Release();
}

void CPerformanceTransport::SetSong(AudioDataSource* voice, const CMIDIData* score,
                                    uint32_t lengthMs) {
    Stop();
    if (voice) voice->AddRef();
    if (voice_) voice_->Release();
    voice_ = voice;
    score_ = score;
    lengthMs_ = lengthMs;
}

bool CPerformanceTransport::Fail(std::string text) {
    error_ = std::move(text);
    StopStreams();
    state_ = State::kStopped;
    return false;
}

void CPerformanceTransport::StopStreams() {
    // The accompaniment first: its pass would otherwise wait on a clock
    // that has just dropped to 0, with its notes still sounding.
    if (midi_) midi_->StopPlaying();
    wave_.StopPlaying(true);
}

bool CPerformanceTransport::Start(uint32_t fromMs) {
    error_.clear();
    if (!voice_) return Fail(LoadStringById(kStrVoiceDataInitFailed));
    StopStreams();
    if (lengthMs_ > 0) fromMs = std::min(fromMs, lengthMs_ - 1);
    // The new stream is built before the old one is let go: the wave
    // output may still hold the old one until its Play replaces it.
    auto* stream = new CPerformanceVoice(voice_, fromMs, false);
    stream->AddRef();
    if (stream_) stream_->Release();
    stream_ = stream;
    if (!stream_->Prepare()) return Fail(LoadStringById(kStrVoiceDataInitFailed));
    if (score_) {
        pass_.GetHeader().SetFormat(score_->GetHeader().GetFormat());
        pass_.GetHeader().SetDivision(score_->GetHeader().GetDivision());
        // The chords held at the position sound again: after a pause the
        // music goes on as it stopped, after a seek it is the music there.
        if (!ChaseScoreInto(*score_, fromMs, pass_, HeldNotes::kRestruck))
            pass_.GetTracks().DeleteAll();
    }
    wave_.SetMuted(!guideVoice_);
    if (!wave_.Play(stream_)) return Fail(wave_.GetErrorMessage());
    streamStartMs_ = fromMs;
    state_ = State::kPlaying;
    if (midi_ && !midi_->Play(&clock_)) return Fail(midi_->GetErrorMessage());
    return true;
}

void CPerformanceTransport::Pause() {
    if (state_ != State::kPlaying) return;
    pausedAtMs_ = PositionMs();
    StopStreams();
    state_ = State::kPaused;
}

bool CPerformanceTransport::Resume() {
    if (state_ != State::kPaused) return false;
    return Start(pausedAtMs_);
}

bool CPerformanceTransport::Seek(uint32_t toMs) {
    if (lengthMs_ > 0) toMs = std::min(toMs, lengthMs_ - 1);
    switch (state_) {
        case State::kPlaying:
            return Start(toMs);
        case State::kPaused:
            pausedAtMs_ = toMs;
            return true;
        case State::kStopped:
            return false;
    }
    return false;
}

void CPerformanceTransport::Stop() {
    // Always: a song that ended by itself leaves the accompaniment's pass
    // waiting for a clock that no longer runs.
    StopStreams();
    state_ = State::kStopped;
    pausedAtMs_ = 0;
}

uint32_t CPerformanceTransport::PositionMs() {
    switch (state_) {
        case State::kPlaying:
            // Its stream closed, the voice has played out: the song is at its end.
            if (const auto heardMs = wave_.GetOpenPosition()) return streamStartMs_ + *heardMs;
            return std::max(streamStartMs_, lengthMs_);
        case State::kPaused:
            return pausedAtMs_;
        case State::kStopped:
            return 0;
    }
    return 0;
}

void CPerformanceTransport::SetGuideVoice(bool on) {
    guideVoice_ = on;
    wave_.SetMuted(!on);
}

}  // namespace tovi
