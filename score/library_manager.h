// The seven component libraries one song needs, loaded for its drum set and
// chord set from a music folder laid out as:
//
//   drum<N>/*.mi_  chord<N>/*.mi_  vocal/*.mi_  intro/*.mi_  outro/*.mi_
//   template/*.txt  och/*.mi_  rules/drum.txt  rules/chord.txt  rules/vocal.txt
//
// Counted: the song holds one reference and every play list another, so the
// manager and its components live until the last of them lets go. Built,
// loaded and asked on the thread that builds the song's scores.
#pragma once

#include <string>

#include "record/play_list.h"
#include "score/library.h"

namespace tovi {

class CScoreLibraryManager : public PlayListLibrary {
  public:
    // Stores the folder as an absolute path with a "/" at its end.
    virtual void SetRoot(const std::string& path);
    virtual const std::string& GetRoot() const { return root_; }
    // Loads the libraries in order: drum, chord, vocal, intro, outro,
    // template, och; then attaches each och layer to the template of the
    // same name. False at the first library that fails (GetLoadError says
    // which and why).
    virtual bool LoadLibraries(int drumSet, int chordSet);

    // The component at that position, loaded now when it has not been; null
    // outside the library or when its file does not load (a later call
    // tries again).
    virtual CTemplateComponent* GetTemplate(int position);
    virtual CVocalComponent* GetVocal(int position);
    virtual CIntroComponent* GetIntro(int position);
    virtual COutroComponent* GetOutro(int position);
    // The chord component of that name, loaded on first use as above.
    virtual CChordComponent* GetChordByName(std::string_view name);

    CDrumLibrary& GetDrumLibrary() { return drum_; }
    CChordLibrary& GetChordLibrary() { return chord_; }
    CTemplateLibrary& GetTemplateLibrary() { return template_; }
    CVocalLibrary& GetVocalLibrary() { return vocal_; }
    CIntroLibrary& GetIntroLibrary() { return intro_; }
    COutroLibrary& GetOutroLibrary() { return outro_; }
    COchLibrary& GetOchLibrary() { return och_; }
    const std::string& GetLoadError() const { return loadError_; }

    // What play lists ask of the library (song/play_list.h).
    RefCntObject* FindTemplateAt(int position) override { return GetTemplate(position); }
    RefCntObject* FindVocalAt(int position) override { return GetVocal(position); }
    int PartIndexOfVocal(RefCntObject* vocal) override;
    RefCntObject* TemplatePartAt(RefCntObject* templateComponent, int partIndex) override;

  private:
    bool LoadOne(AbstractScoreComponentLibrary& library, const std::string& folder,
                 const std::string& extension, const std::string& ruleFile);

    std::string root_;
    std::string loadError_;
    // Members are destroyed last to first: the vocal and template libraries
    // hold plain pointers into the drum and chord libraries declared before them.
    CDrumLibrary drum_;
    CChordLibrary chord_;
    CTemplateLibrary template_;
    CVocalLibrary vocal_;
    CIntroLibrary intro_;
    COutroLibrary outro_;
    COchLibrary och_;
};

// The component, loaded now when it has not been; null when it does not load.
template <class T>
T* LoadedAs(CScoreComponent* component) {
    if (!component) return nullptr;
    if (!component->IsLoaded() && !component->Load()) return nullptr;
    return static_cast<T*>(component);
}

}  // namespace tovi
