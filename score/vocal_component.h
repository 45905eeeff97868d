// A sung melody: the notes to sing (the file's track 1) and the mora
// markers (track 2, one note per mora, whose start times the mora), with
// what its line in the vocal rule file says about it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "score/component.h"

namespace tovi {

class CDrumLibrary;

class CVocalComponent : public CMIDIComponent {
  public:
    ~CVocalComponent() override;

    // The name must be <genre>_<part>_..., the part one of the twelve template
    // part names; another part name loads with part index -1.
    bool Load() override;
    virtual bool SetDrumLibrary(CDrumLibrary* library);
    // Takes the tokens of its vocal rule line: bars, shape, drum rule number,
    // note grouping, and optionally extra numbers. False with fewer than 5.
    virtual bool ApplyRule(const std::vector<std::string>& tokens);
    // "(1/2_3),4" style groupings: parentheses dropped, "," pieces, "_"
    // alternatives, "/" numbers.
    virtual void ParseNoteGrouping(std::string_view text);

    int GetPartIndex() const { return partIndex_; }
    int GetBars() const { return bars_; }  // -1 until a rule sets it
    int GetShapeKind() const { return shapeKind_; }
    // Not owned: a component of the drum library, or null.
    CMIDIComponent* GetDrumPattern() const { return drumPattern_; }
    CMIDITrack* GetMelodyTrack() const { return melodyTrack_; }
    CMIDITrack* GetMoraTrack() const { return moraTrack_; }
    const std::vector<std::vector<int>>& GetNoteGrouping() const { return noteGrouping_; }
    const std::vector<int>& GetExtraNumbers() const { return extraNumbers_; }

  private:
    int partIndex_ = -1;
    int bars_ = -1;
    int shapeKind_ = -1;
    CMIDIComponent* drumPattern_ = nullptr;
    CMIDITrack* melodyTrack_ = nullptr;
    CMIDITrack* moraTrack_ = nullptr;
    std::vector<std::vector<int>> noteGrouping_;
    std::vector<int> extraNumbers_;
    CDrumLibrary* drumLibrary_ = nullptr;
};

// A decimal number read as the C library's atoi reads it (leading blanks, a
// sign, digits; 0 when there are none), kept within the int range.
int ParseRuleNumber(std::string_view text);

}  // namespace tovi
