// The singing voice of a song: the vocal score and the lyrics become one
// phoneme sequence per verse, and the voice stream is pulled block by block
// with silence interleaved (lead-in, gaps between verses, ending) so that it
// lines up with the accompaniment.
//
// Threads: Prepare runs once on the thread that loads the song. From then
// on Rewind, Read, IsFinished and GetFormat run on the wave output thread,
// one call at a time; the main thread only reads GetSegments, which playback
// never changes. No lock is held while rendering.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/voice_engine.h"
#include "lyrics/phoneme_info.h"
#include "voice/audio_data_source.h"
#include "voice/note_info.h"
#include "voice/segment_info.h"
#include "voice/vocal_song.h"

namespace tovi {

class CVocalGenerator : public AudioDataSource {
  public:
    static constexpr int kTranspositionSemitones = -24;
    static constexpr int kGlideTimeMs = 120;
    static constexpr int kGlideGapLimitMs = 400;
    static constexpr int kBytesPerFrame = 256;  // 8 ms of 16-bit mono at 16 kHz

    explicit CVocalGenerator(VoiceEngine* engine);
    ~CVocalGenerator() override;

    const PcmFormat& GetFormat() const override { return format_; }
    bool Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) override;
    bool IsFinished() const override { return finished_; }
    bool Rewind() override { return StartVoice(); }

    // Builds notes, moras, the pitch curve, the sequences and the lyric
    // segments. Called once; `song` must outlive the generator's playback.
    // False, with no sequence kept, also when the engine refuses to build
    // one (a null engine refuses them all).
    virtual bool Prepare(const VocalSongSource* song);
    // The whole voice stream as bare PCM, written to a temporary file that
    // replaces `path` only when complete.
    virtual bool SaveFile(const std::string& path);
    virtual bool WriteTo(std::FILE* stream);
    virtual int32_t TicksToMs(int division, int64_t ticks) const;
    // False when the engine refuses the phoneme; one of a negative length,
    // which the engine drops on purpose to keep the next in time, is taken.
    virtual bool AddPhoneme(PhonemeSequence* sequence, const CPhn& phoneme);
    virtual bool StartVoice();
    virtual bool ReadAudio(uint8_t* destination, uint32_t byteCount, uint32_t* written);
    virtual void StopVoice();
    virtual const CSegmentInfoArray& GetSegments() const { return segments_; }
    virtual bool AssignLyrics(const std::string& codes);
    virtual bool BuildPitchCurve();
    virtual bool BuildSequences();
    virtual void Transpose();
    virtual void Glide();
    virtual void Vibrato();
    virtual void FillGaps();

    // What Prepare made, for the timeline and for tests.
    const CNoteInfoArray& GetNotes() const { return notes_; }
    const std::vector<CPhonemeInfo>& GetMoras() const { return moras_; }
    const std::vector<int32_t>& GetPitchCurve() const { return pitchCurve_; }
    const std::vector<uint32_t>& GetGapList() const { return gapBytes_; }
    int GetSequenceCount() const { return static_cast<int>(sequences_.size()); }
    PhonemeSequence* GetSequence(int i) const { return sequences_[static_cast<size_t>(i)]; }
    int GetMoraCount() const { return moraCount_; }
    int32_t GetSongEndMs() const { return songEndMs_; }
    int32_t GetTempo() const { return tempo_; }
    // Bytes of the whole stream before the echo: lead-in, gaps, verses and
    // ending, for a sequence whose rendered bytes are known.
    uint32_t LeadInBytes() const;
    uint32_t EndingBytes() const;
    // Bytes at the end of the lead-in that the first verse's first consonant
    // is sung in, so that its vowel starts on its marker; the stream's
    // silence before the first verse is LeadInBytes() + the first gap − this.
    uint32_t LeadInBorrowBytes() const { return leadInBorrowBytes_; }

  protected:
    // The engine's rendering calls, one place each, so a test can stand in
    // for the engine.
    virtual int32_t EngineStart(PhonemeSequence* sequence) {
        return VoiceEngineStart(engine_, sequence);
    }
    virtual int32_t EngineRead(uint8_t* destination, int32_t byteCount, int32_t* written) {
        return VoiceEngineRead(engine_, destination, byteCount, written);
    }
    virtual void EngineStop() { VoiceEngineStop(engine_); }

    // Test seams: a generator can be driven from notes and moras set directly.
    CNoteInfoArray notes_;
    std::vector<CPhonemeInfo> moras_;
    std::vector<int32_t> pitchCurve_;
    int32_t songEndMs_ = 0;
    int moraCount_ = 0;
    const VocalSongSource* song_ = nullptr;

  private:
    void DestroySequences();
    int32_t NoteLengthTicks(const std::vector<class CEvent*>& events, size_t index) const;
    void RecordPitchBend(int channel, int value, int32_t timeMs);

    VoiceEngine* engine_;  // not owned
    int32_t tempo_ = 120;
    uint32_t pendingSilenceBytes_ = 0;
    uint32_t endingSilenceBytes_ = 0;
    int currentSequence_ = 0;
    std::map<int, CPitchBendValue> pitchBendState_;
    std::vector<CPitchBendInfo> pitchBends_;
    std::vector<uint32_t> gapBytes_;
    uint32_t leadInBorrowBytes_ = 0;
    CSegmentInfoArray segments_;
    std::vector<PhonemeSequence*> sequences_;  // owned
    PcmFormat format_;
    bool finished_ = false;
};

}  // namespace tovi
