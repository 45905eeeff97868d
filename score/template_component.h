// Templates: the chord plan of a song form, one part per template line,
// each part a list of one-bar chord components.
#pragma once

#include <array>
#include <string_view>

#include "foundation/ref_ptr.h"
#include "score/component.h"

namespace tovi {

class CChordLibrary;
class CChordComponent;
class CMultiTrackMIDIComponent;

inline constexpr int kPartCount = 12;
inline constexpr std::array<const char*, kPartCount> kPartNames = {
    "A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4", "S1", "S2", "E1", "E2"};

class CPart : public RefCntObject {
  public:
    CPart(CChordLibrary* chordLibrary, int partIndex)
        : chordLibrary_(chordLibrary), partIndex_(partIndex) {}

    // The index of `name` among the part names, compared without regard to
    // case; -1 for any other name.
    static int PartIndexOf(std::string_view name);
    // Appends the chord library's component of that name; a name it does not
    // hold adds nothing (the part is a bar shorter). Always true.
    virtual bool AddChord(std::string_view name);

    int GetPartIndex() const { return partIndex_; }
    // Chord components, one per bar, in bar order.
    const CScoreComponentArray& GetChords() const { return chords_; }

  private:
    CChordLibrary* chordLibrary_;
    int partIndex_;
    CScoreComponentArray chords_;
};

class CTemplateComponent : public CScoreComponent {
  public:
    ~CTemplateComponent() override;

    // Reads the template file once: one part per line, "<part> <chord>...".
    bool Load() override;
    virtual bool SetChordLibrary(CChordLibrary* library);

    // The part stored at that index, or null for a slot the file leaves empty.
    CPart* GetPart(int partIndex) const;
    // Slots 0..(highest part defined); empty ones hold null.
    int GetPartSlotCount() const { return parts_.GetCount(); }

    // One reference; attached by the library manager, released for good when
    // it fails to load.
    CMultiTrackMIDIComponent* GetOchComponent() const { return och_.get(); }
    void SetOchComponent(CMultiTrackMIDIComponent* och);

  private:
    CChordLibrary* chordLibrary_ = nullptr;
    RefPtr<CMultiTrackMIDIComponent> och_;
    RefCntObjectArray<CPart> parts_;
};

}  // namespace tovi
