// The loaded song: the record and everything derived from it — the scores,
// the play lists and the singing voice. Load runs the whole path from a file
// name to a song that is ready to play.
//
//   CUSongDataX song(engine);
//   if (!song.Load(path, true, settings)) report(song.GetResultCode(), song.GetLoadError());
//
// Destruction order matters to the main window: the song may be deleted
// after the voice engine has been closed, since the only engine call left
// then is PhonemeSequenceDestroy, which does not need the engine.
//
// Threads: built and loaded on the user-interface thread and read-only
// afterwards; the playback threads read the scores and pull the voice
// through the vocal generator, which they hold a reference to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/voice_engine.h"
#include "foundation/ref_ptr.h"
#include "record/enka_param.h"
#include "record/performance_options.h"
#include "record/song_record.h"
#include "score/song_scores.h"
#include "voice/echo_vocal_generator.h"
#include "voice/vocal_song.h"

namespace tovi {

// What a load takes from the installation; the program fills it from its
// settings ("DataPath", "DigestSalt", "VoiceReverb").
struct SongSettings {
    std::string musicFolder;  // the music kit: <data folder>/music
    std::string digestSalt;   // the 26 characters the song files are signed with
    bool voiceReverb = true;  // the room around the voice
};

class CUSongDataX : public VocalSongSource {
  public:
    explicit CUSongDataX(VoiceEngine* engine);
    CUSongDataX(const CUSongDataX&) = delete;
    CUSongDataX& operator=(const CUSongDataX&) = delete;
    ~CUSongDataX() override;

    // The file stage (verify, blank, rewrite), the build stage (libraries,
    // play lists, scores, from the settings' music folder) and the vocal
    // generator. False on the first failure; GetResultCode tells 0x80000002
    // (the blanked file could not be written back) from 0x80000001
    // (anything else), and GetLoadError says what failed.
    virtual bool Load(const std::string& path, bool failOnWriteError, const SongSettings& settings);

    // Key and tempo for the loads that follow (the file is never changed
    // for them). Values outside their ranges make Load fail.
    void SetPerformance(const PerformanceOptions& performance) { performance_ = performance; }
    const PerformanceOptions& GetPerformance() const { return performance_; }

    bool GetVerseLayout(int& phrasesPerVerse, int& verseCount) const override;
    virtual CEnkaParam* CreateParam() const;
    virtual int32_t GetResultCode() const { return resultCode_; }
    // "file: ...", "template: ...", "voice: ...": one line naming the stage.
    const std::string& GetLoadError() const { return loadError_; }

    virtual CMIDITrack* GetIntroTrack() const;
    virtual CMIDITrack* GetOutroTrack() const;
    virtual CMIDITrack* GetChordIntroTrack() const;
    virtual CMIDITrack* GetChordOutroTrack() const;
    virtual CMIDITrack* GetSetupTrack() const;
    virtual CMIDITrack* GetOchTrack() const;
    virtual int GetPlayListCount() const;
    virtual CPlayList* GetPlayList(int index) const;
    void GetLyricCodes(std::string& codes) const override;
    const CMIDIData* GetVocalScore() const override;
    // The song's reference; callers that keep it take their own.
    virtual CEchoVocalGenerator* GetVocalGenerator() const { return generator_.get(); }
    virtual CToviMIDIData* GetOkeScore() const;
    virtual CToviMIDIData* GetGuitarScore() const;
    virtual bool GetInstrumentFiles(const std::string& folder,
                                    std::vector<std::string>& list) const;
    virtual CToviMIDIData* GetAccompanimentScore() const;
    int GetLeadInTime() const override;
    int GetEndingTime() const override;
    virtual void BlankPersonalData();
    virtual bool IsPersonalDataBlank() const;

    VocalPhrase GetPhrase(int index) const override;
    // As the file holds it: the performance's key and tempo are not in it.
    const USongData& GetRecord() const { return record_; }
    const CSongScores* GetScores() const { return scores_.get(); }

  private:
    bool Fail(std::string message);

    VoiceEngine* engine_;  // not owned
    USongData record_;
    PerformanceOptions performance_;
    int32_t resultCode_ = 0;
    std::string loadError_;
    std::unique_ptr<CSongScores> scores_;
    RefPtr<CEchoVocalGenerator> generator_;
};

}  // namespace tovi
