/*
 * Loads a sung melody from a MIDI file and takes its bars, shape, drum pattern and note numbers
 * from the tokens of a rule. The two halves are separate: Load fills the part index and the two
 * tracks, ApplyRule the rest, and the drum library must be set before ApplyRule looks up a
 * pattern.
 */
#include "score/vocal_component.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "lyrics/lyric_codes.h"
#include "record/phrase.h"
#include "score/library.h"

namespace tovi {

// Text without a leading number gives 0, and "12x" gives 12. The limits matter where long is wider
// than int.
int ParseRuleNumber(std::string_view text) {
    const std::string terminated(text);
    errno = 0;
    const long value = std::strtol(terminated.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

CVocalComponent::~CVocalComponent() {
    delete melodyTrack_;
    delete moraTrack_;
}

bool CVocalComponent::Load() {
    if (!LoadMIDI()) return false;
    const std::vector<std::string> tokens = NameTokens(GetName());
    if (tokens.size() < 2) return Fail("the name needs a genre and a part joined by \"_\"");
    SetGenreFrom(tokens[0]);
    // An unknown part name leaves -1 and loading goes on; BuildPlayLists refuses such a component.
    partIndex_ = CPart::PartIndexOf(tokens[1]);
    const CMIDITrack* melody = midiData_.GetTrack(1);
    const CMIDITrack* mora = midiData_.GetTrack(2);
    if (!melody || !mora) return Fail("a melody needs three tracks: set-up, notes, mora markers");
    delete melodyTrack_;
    melodyTrack_ = melody->CopyNotes();
    delete moraTrack_;
    moraTrack_ = mora->CopyNotes();
    loaded_ = true;
    return true;
}

bool CVocalComponent::SetDrumLibrary(CDrumLibrary* library) {
    drumLibrary_ = library;
    return true;
}

// Works from left to right and stops with false at the first missing field, but keeps what it has
// read: three tokens set bars and shape only. The sixth token is optional.
bool CVocalComponent::ApplyRule(const std::vector<std::string>& tokens) {
    if (tokens.size() < 2) return false;
    bars_ = ParseRuleNumber(tokens[1]);
    if (tokens.size() < 3) return false;
    shapeKind_ = ClassifyPhraseShape(tokens[2]);
    if (tokens.size() < 4) return false;
    drumPattern_ =
        drumLibrary_
            ? dynamic_cast<CMIDIComponent*>(drumLibrary_->FindByNumber(ParseRuleNumber(tokens[3])))
            : nullptr;
    if (tokens.size() < 5) return false;
    ParseNoteGrouping(tokens[4]);
    if (tokens.size() >= 6) {
        ParamString numbers;
        numbers.Parse(tokens[5], ",");
        for (const std::string& number : numbers.Tokens())
            extraNumbers_.push_back(ParseRuleNumber(number));
    }
    return true;
}

// A piece becomes one entry per combination: "(1/2)_3,4" loses its brackets, splits at the comma
// and gives {1, 3}, {2, 3} and {4}. A piece with three or more alternatives joined by "_" adds
// nothing.
void CVocalComponent::ParseNoteGrouping(std::string_view text) {
    std::string plain;
    for (const char c : text)
        if (c != '(' && c != ')') plain.push_back(c);
    ParamString pieces;
    pieces.Parse(plain, ",");
    for (const std::string& piece : pieces.Tokens()) {
        ParamString alternatives;
        alternatives.Parse(piece, "_");
        std::vector<std::vector<int>> numbers;
        for (const std::string& alternative : alternatives.Tokens()) {
            ParamString parts;
            parts.Parse(alternative, "/");
            std::vector<int>& list = numbers.emplace_back();
            for (const std::string& part : parts.Tokens()) list.push_back(ParseRuleNumber(part));
        }
        if (numbers.size() == 1) {
            for (const int n : numbers[0]) noteGrouping_.push_back({n});
        } else if (numbers.size() == 2) {
            for (const int a : numbers[0])
                for (const int b : numbers[1]) noteGrouping_.push_back({a, b});
        }
    }
}

}  // namespace tovi
