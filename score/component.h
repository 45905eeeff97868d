// Score components: the building blocks a song's scores are assembled from.
//
// A library creates each component unloaded, recording only its file; the
// file is read on first use (Load) and stays loaded. A failed load leaves
// the component unloaded, so the next lookup tries again.
//
// Built and used on the thread that builds the song's scores; read-only
// once the scores exist.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ref_cnt.h"
#include "midi/midi_data.h"
#include "midi/track.h"

namespace tovi {

// The genre class taken from a component's name: 2 when its first
// "_"-token starts with "m", 1 with "n", 0 otherwise. Nothing reads it.
class CGenre {
  public:
    explicit CGenre(char firstLetter)
        : genreClass(firstLetter == 'm'   ? 2
                     : firstLetter == 'n' ? 1
                                          : 0) {}
    virtual ~CGenre() = default;
    int genreClass;
};

class CScoreComponent : public RefCntObject {
  public:
    CScoreComponent() = default;
    ~CScoreComponent() override = default;

    // Records the file; the name is the file name without folder and, when
    // it ends with `extension`, without that.
    virtual void SetFile(const std::string& path, const std::string& extension);
    // Reads the component's file. The base has none and just counts as loaded.
    virtual bool Load();

    bool IsLoaded() const { return loaded_; }
    const std::string& GetPath() const { return path_; }
    const std::string& GetExtension() const { return extension_; }
    const std::string& GetName() const { return name_; }
    int GetRuleNumber() const { return ruleNumber_; }
    void SetRuleNumber(int number) { ruleNumber_ = number; }
    const CGenre* GetGenre() const { return genre_.get(); }
    // Why the last Load failed, for error messages; empty after a success.
    const std::string& GetLoadError() const { return loadError_; }

  protected:
    // Replaces the genre from the first letter of `firstToken`.
    void SetGenreFrom(const std::string& firstToken);
    bool Fail(std::string why);

    bool loaded_ = false;
    std::string loadError_;

  private:
    std::unique_ptr<CGenre> genre_;
    std::string path_;
    std::string extension_;
    std::string name_;
    int ruleNumber_ = -1;
};

// A component read from a scrambled Standard MIDI File. Its component track
// holds the note events of the file's track 1 (the second track); a file
// with a single track loads but offers no track.
class CMIDIComponent : public CScoreComponent {
  public:
    ~CMIDIComponent() override;

    bool Load() override;
    // A new track, owned by the caller, holding the notes this class offers
    // (shared with the file's tracks); null when the file has no such track.
    virtual CMIDITrack* GetSourceTrack();

    CToviMIDIData& GetMIDIData() { return midiData_; }
    // Null before a successful Load or when the file offers no track.
    CMIDITrack* GetComponentTrack() const { return componentTrack_; }

    // A new track, owned by the caller: a clone of every note-on and
    // note-off of the component track in order, moved by `key` semitones
    // except on the percussion channel (TransposeNote). Null without a track;
    // the component's own track is left unchanged.
    CMIDITrack* CreateTransposedTrack(int key) const;

  protected:
    // Reads the file and takes GetSourceTrack as the component track.
    bool LoadMIDI();

    CToviMIDIData midiData_;
    CMIDITrack* componentTrack_ = nullptr;
};

class CDrumComponent : public CMIDIComponent {};
class CChordComponent : public CMIDIComponent {};

// Intro, outro and och layers: the notes of every track of the file, merged
// by time. The name must hold at least two "_"-tokens.
class CMultiTrackMIDIComponent : public CMIDIComponent {
  public:
    bool Load() override;
    CMIDITrack* GetSourceTrack() override;
};

class CIntroComponent : public CMultiTrackMIDIComponent {};
class COutroComponent : public CMultiTrackMIDIComponent {};

// Components in position order with a name index and a rule-number index.
// Add fills the name index; the libraries fill the number index themselves.
class CScoreComponentArray : public RefCntObjectArray<CScoreComponent> {
  public:
    void Add(CScoreComponent* component);
    CScoreComponent* FindByName(std::string_view name) const;
    CScoreComponent* FindByNumber(int number) const;
    // A later entry for the same number replaces the earlier one.
    void SetNumber(int number, CScoreComponent* component) { numberIndex_[number] = component; }

  private:
    std::map<std::string, CScoreComponent*, std::less<>> nameIndex_;
    std::map<int, CScoreComponent*> numberIndex_;
};

// Splits at "_" as the naming rules count tokens: "e_" has two, "e" one.
std::vector<std::string> NameTokens(std::string_view name);

}  // namespace tovi
