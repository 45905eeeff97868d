// Score component libraries: the components of one kind found in one
// folder, in position order (ascending byte order of their full paths),
// indexed by name and by rule number.
//
// Loading a library lists its folder and creates unloaded components; a
// component's file is read only when a lookup through the library manager
// first needs it. FindByName and FindByNumber never load.
#pragma once

#include <string>
#include <string_view>

#include "score/component.h"
#include "score/template_component.h"
#include "score/vocal_component.h"

namespace tovi {

class AbstractScoreComponentLibrary {
  public:
    AbstractScoreComponentLibrary() = default;
    AbstractScoreComponentLibrary(const AbstractScoreComponentLibrary&) = delete;
    AbstractScoreComponentLibrary& operator=(const AbstractScoreComponentLibrary&) = delete;
    virtual ~AbstractScoreComponentLibrary() = default;

    // Creates a component for every file of `folder` (as given; the library
    // manager passes absolute folders) ending in `extension`, then applies
    // `ruleFile` when given. A missing or empty folder gives an
    // empty library; a rule file that cannot be opened fails.
    virtual bool LoadFolder(const std::string& folder, const std::string& extension,
                            const std::string* ruleFile);
    // A new unloaded component for that file, or null when it refuses.
    virtual CScoreComponent* CreateComponent(const std::string& path,
                                             const std::string& extension) = 0;
    virtual CScoreComponent* FindByName(std::string_view name) const {
        return components_.FindByName(name);
    }
    virtual CScoreComponent* FindByNumber(int number) const {
        return components_.FindByNumber(number);
    }
    virtual CScoreComponentArray& GetComponents() { return components_; }
    // Drum and chord rules: "<number> <component>" per line.
    virtual bool ParseRules(const std::string& ruleFile, const std::string& extension);

    // The component at a position, loaded or not; null outside the library.
    CScoreComponent* GetAt(int position) const {
        return position >= 0 && position < components_.GetCount() ? components_.GetAt(position)
                                                                  : nullptr;
    }
    int GetCount() const { return components_.GetCount(); }
    // Why the last LoadFolder failed.
    const std::string& GetLoadError() const { return loadError_; }

  protected:
    bool Fail(std::string why) {
        loadError_ = std::move(why);
        return false;
    }

    CScoreComponentArray components_;
    std::string loadError_;
};

template <class T>
class CScoreComponentLibrary : public AbstractScoreComponentLibrary {
  public:
    CScoreComponent* CreateComponent(const std::string& path,
                                     const std::string& extension) override {
        auto* component = new T;
        component->SetFile(path, extension);
        return component;
    }
};

// Lookups never depend on the genre; the class keeps the family's shape.
template <class T>
class CGenreComponentLibrary : public CScoreComponentLibrary<T> {};

class CMIDIComponentLibrary : public CScoreComponentLibrary<CMIDIComponent> {};

class CDrumLibrary : public CMIDIComponentLibrary {
  public:
    CScoreComponent* CreateComponent(const std::string& path,
                                     const std::string& extension) override;
};

class CChordLibrary : public CMIDIComponentLibrary {
  public:
    CScoreComponent* CreateComponent(const std::string& path,
                                     const std::string& extension) override;
};

class CVocalLibrary : public CMIDIComponentLibrary {
  public:
    CScoreComponent* CreateComponent(const std::string& path,
                                     const std::string& extension) override;
    // "<component> <bars> <shape> <drum rule> <note grouping> [numbers]" per
    // line; a line of two to four tokens naming an existing component fails.
    bool ParseRules(const std::string& ruleFile, const std::string& extension) override;
    virtual bool SetLinkedLibrary(CDrumLibrary* library) {
        drumLibrary_ = library;
        return true;
    }

  private:
    CDrumLibrary* drumLibrary_ = nullptr;
};

class CIntroLibrary : public CGenreComponentLibrary<CIntroComponent> {};
class COutroLibrary : public CGenreComponentLibrary<COutroComponent> {};
class COchLibrary : public CGenreComponentLibrary<CMultiTrackMIDIComponent> {};

class CTemplateLibrary : public CGenreComponentLibrary<CTemplateComponent> {
  public:
    CScoreComponent* CreateComponent(const std::string& path,
                                     const std::string& extension) override;
    virtual bool SetLinkedLibrary(CChordLibrary* library) {
        chordLibrary_ = library;
        return true;
    }

  private:
    CChordLibrary* chordLibrary_ = nullptr;
};

}  // namespace tovi
