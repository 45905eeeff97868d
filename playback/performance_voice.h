// The voice stream of a performance that starts part-way through, or with
// the guide voice left out.
//
//   CPerformanceVoice voice(generator, startMs, muted);
//   voice.Prepare();            // before the stream opens
//   wave.Play(&voice);          // stream position 0 is song time startMs
//
// The accompaniment chased to the same start (ChaseScore) and timed by
// the wave output's position (CToviMidiTime) then plays in step with it. A
// pause ends both streams and a resume starts both again at the position
// heard: the wave output buffers seconds ahead, so anything that changed
// the stream's contents instead would be heard only seconds later.
//
// Threads: Prepare on the owner's thread before Play; Rewind, Read and
// IsFinished on the wave output thread afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ref_ptr.h"
#include "voice/audio_data_source.h"

namespace tovi {

class CPerformanceVoice : public AudioDataSource {
  public:
    static constexpr uint32_t kBytesPerMs = 32;  // 16 kHz mono, 16 bits

    // Holds a reference to `voice` for its lifetime.
    CPerformanceVoice(AudioDataSource* voice, uint32_t startMs, bool muted);
    ~CPerformanceVoice() override;
    CPerformanceVoice(const CPerformanceVoice&) = delete;
    CPerformanceVoice& operator=(const CPerformanceVoice&) = delete;

    const PcmFormat& GetFormat() const override { return voice_->GetFormat(); }
    // The voice from its beginning, the part before the start position read
    // and dropped, so the voice (and its echo) go on exactly as they would
    // have; muted, the same stream in silence.
    bool Rewind() override;
    bool Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) override;
    bool IsFinished() const override;
    // Does that reading now, and reads the first kPrefetchBytes of the
    // stream too: the Rewind that follows keeps both, so the stream's first
    // buffers are filled at once and the accompaniment, started right after
    // the stream, starts with it.
    bool Prepare();

    // What the wave output queues when it starts: all its buffers.
    static constexpr uint32_t kPrefetchBytes = 16 * 16000;

    uint32_t StartMs() const { return startMs_; }

  private:
    RefPtr<AudioDataSource> voice_;
    const uint32_t startMs_;
    const bool muted_;
    bool prepared_ = false;          // the next Rewind is done already
    std::vector<uint8_t> prefetch_;  // read by Prepare, handed out first
    size_t prefetchAt_ = 0;
};

}  // namespace tovi
