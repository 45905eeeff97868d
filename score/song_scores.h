// A song's three generated scores and everything they are built from.
//
//   CSongScores scores(record);
//   Status status = scores.Build(musicFolder);  // the installation's data/music
//   if (!status) report(status.error().message);
//   scores.GetAccompanimentScore() ...
//
// Build runs BuildComponentTracks, BuildPlayLists and GenerateScores in that
// order and stops at the first that fails. The assembly is deterministic:
// every choice comes from the record, and every event that enters a score
// is a clone, sorted stably by time, so the scores are the same bytes on
// every run and machine.
//
// Threads: built once on the thread that loads the song (the user-interface
// thread) and read-only afterwards; the playback threads only read the scores.
#pragma once

#include <memory>
#include <string>

#include "foundation/ref_cnt.h"
#include "foundation/ref_ptr.h"
#include "foundation/result.h"
#include "midi/midi_data.h"
#include "record/performance_options.h"
#include "record/play_list.h"
#include "record/song_record.h"
#include "score/library_manager.h"

namespace tovi {

enum class ScoreStage {
    kNone,
    kRecord,
    kLibraries,
    kTemplate,
    kIntro,
    kOutro,
    kChordPattern,
    kSetup,
    kPlayLists,
    kScores,
};

// "libraries", "template", "chord pattern", ...: how messages name a stage.
const char* ScoreStageName(ScoreStage stage);

// A failure of `stage`: the message "<stage>: <detail>", the detail on its
// own, and the stage as the code.
Error ScoreFailure(ScoreStage stage, std::string detail);
// The stage a Build stopped at; kNone when it succeeded.
ScoreStage FailedStage(const Status& status);

// Chord pattern names per chordStyle: {intro, outro}; null for another style.
const char* const* ChordPatternNames(int chordStyle);

class CSongScores {
  public:
    // `performance` moves every note by its key and plays at its tempo; the
    // record itself is kept as read.
    explicit CSongScores(const USongData& record, PerformanceOptions performance = {});
    CSongScores(const CSongScores&) = delete;
    CSongScores& operator=(const CSongScores&) = delete;
    virtual ~CSongScores();

    // All three steps below; the record is checked first.
    Status Build(const std::string& musicFolder);

    // Loads the libraries from `musicFolder` and prepares the tracks that do
    // not depend on the lyrics: intro, outro, the chord patterns for them,
    // the set-up track and the och layer.
    Status BuildComponentTracks(const std::string& musicFolder);
    // One play list per verse.
    Status BuildPlayLists();
    // The full and the guitar accompaniment, then the vocal score, whose
    // later verses start where those of the accompaniment that plays do.
    Status GenerateScores();

    // A new track: the tempo, then for channels 1 to 15 program change c,
    // bank select 0 and bank select fine c - 1, all at tick 0, stored in
    // reverse for the generators to insert at the front. Null for a
    // non-positive tempo.
    CMIDITrack* CreateSetupTrack() const;
    // A new track: the template's och layer moved by the key, or null when
    // the template has none or it does not load (then it is dropped for good).
    CMIDITrack* CreateOchTrack();

    const USongData& GetRecord() const { return record_; }
    const PerformanceOptions& GetPerformance() const { return performance_; }
    // The song's key with the performance's added.
    int GetKey() const { return record_.key + performance_.keySemitones; }
    int GetVerseCount() const { return playLists_.GetCount(); }
    CScoreLibraryManager* GetLibraryManager() const { return manager_.get(); }
    CTemplateComponent* GetTemplate() const { return template_; }

    // Prepared tracks, owned here; null until built (the och track may stay null).
    CMIDITrack* GetIntroTrack() const { return introTrack_.get(); }
    CMIDITrack* GetOutroTrack() const { return outroTrack_.get(); }
    CMIDITrack* GetChordIntroTrack() const { return chordIntroTrack_.get(); }
    CMIDITrack* GetChordOutroTrack() const { return chordOutroTrack_.get(); }
    CMIDITrack* GetSetupTrack() const { return setupTrack_.get(); }
    CMIDITrack* GetOchTrack() const { return ochTrack_.get(); }

    int GetPlayListCount() const { return playLists_.GetCount(); }
    // Null for an index outside 0..count-1.
    CPlayList* GetPlayList(int index) const;

    // Format 0, division 480, one track each; null until GenerateScores succeeded.
    CToviMIDIData* GetOkeScore() const { return okeScore_.get(); }
    CToviMIDIData* GetGuitarScore() const { return guitarScore_.get(); }
    CToviMIDIData* GetVocalScore() const { return vocalScore_.get(); }
    // The guitar score when the record asks for guitar only, else the full one.
    CToviMIDIData* GetAccompanimentScore() const;

  private:
    USongData record_;
    PerformanceOptions performance_;
    RefPtr<CScoreLibraryManager> manager_;
    CTemplateComponent* template_ = nullptr;  // owned by its library
    std::unique_ptr<CMIDITrack> introTrack_;
    std::unique_ptr<CMIDITrack> outroTrack_;
    std::unique_ptr<CMIDITrack> chordIntroTrack_;
    std::unique_ptr<CMIDITrack> chordOutroTrack_;
    std::unique_ptr<CMIDITrack> setupTrack_;
    std::unique_ptr<CMIDITrack> ochTrack_;
    ObjectPtrArray<CPlayList> playLists_;
    std::unique_ptr<CToviMIDIData> okeScore_;
    std::unique_ptr<CToviMIDIData> vocalScore_;
    std::unique_ptr<CToviMIDIData> guitarScore_;
};

}  // namespace tovi
