// Play lists: one per verse, pairing each phrase with the vocal component
// that sings it and the template part whose chords accompany it.
//
// The components live in the score library (score/), which sits above this
// layer; a play list sees the library only through PlayListLibrary and
// holds its components as counted objects. score/play_parts.h gives them
// back their types.
#pragma once

#include <vector>

#include "foundation/ref_cnt.h"
#include "foundation/ref_ptr.h"
#include "record/phrase.h"

namespace tovi {

// What a play list asks of the score library. Every object it hands out is
// counted; a play list takes its own reference to what it keeps.
class PlayListLibrary : public RefCntObject {
  public:
    // The template component at that position, loaded, or nullptr.
    virtual RefCntObject* FindTemplateAt(int position) = 0;
    // The vocal component at that position, loaded, or nullptr.
    virtual RefCntObject* FindVocalAt(int position) = 0;
    // The index 0..11 of the template part a vocal component belongs to, or -1.
    virtual int PartIndexOfVocal(RefCntObject* vocal) = 0;
    // The template's part at that index, or nullptr when it defines none.
    virtual RefCntObject* TemplatePartAt(RefCntObject* templateComponent, int partIndex) = 0;
};

// One phrase ready for performance; one reference to each of the three.
class CPlayPart : public RefCntObject {
  public:
    CPlayPart() = default;
    ~CPlayPart() override;

    virtual bool Set(CPhrase* phrase, RefCntObject* vocal, RefCntObject* part);

    CPhrase* GetPhrase() const { return phrase_.get(); }
    RefCntObject* GetVocal() const { return vocal_.get(); }  // a CVocalComponent
    RefCntObject* GetPart() const { return part_.get(); }    // a CPart of the template

  private:
    RefPtr<CPhrase> phrase_;
    RefPtr<RefCntObject> vocal_;
    RefPtr<RefCntObject> part_;
};

class CPlayList : public RefCntObjectArray<CPlayPart> {
  public:
    CPlayList() = default;
    ~CPlayList() override;

    // Clears, keeps the library and its template at `templatePosition`;
    // false when there is no such template.
    virtual bool Init(PlayListLibrary* library, int templatePosition);
    // Releases the parts, the shifts, the library and the template.
    virtual void Clear();
    // Appends the phrase with the vocal component at `vocalPosition` and the
    // template part it names. False, adding nothing, when that component,
    // its part index or the template's part is missing.
    virtual bool AddPart(CPhrase* phrase, int vocalPosition, int melodyShift);

    PlayListLibrary* GetLibrary() const { return library_.get(); }
    RefCntObject* GetTemplate() const { return template_.get(); }  // a CTemplateComponent
    // Semitones, one per play part in the same order.
    const std::vector<int>& GetMelodyShifts() const { return melodyShifts_; }

  private:
    RefPtr<PlayListLibrary> library_;
    RefPtr<RefCntObject> template_;
    std::vector<int> melodyShifts_;
};

}  // namespace tovi
