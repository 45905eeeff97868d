/*
 * Loads note tracks from files and finds components again by name or number. SetFile stores only
 * the path and names; in the MIDI classes Load then reads the file through LoadMIDI, which asks
 * the virtual GetSourceTrack which notes become the component track. A subclass can so change the
 * choice of notes without repeating the loading. These classes clear loaded_ first and set it
 * last, so a load that stops halfway can be tried again.
 */
#include "score/component.h"

#include <typeinfo>

#include "foundation/file_paths.h"
#include "lyrics/lyric_codes.h"
#include "score/transpose.h"

namespace tovi {

std::vector<std::string> NameTokens(std::string_view name) {
    ParamString tokens;
    tokens.Parse(name, "_");
    return tokens.Tokens();
}

void CScoreComponent::SetFile(const std::string& path, const std::string& extension) {
    path_ = path;
    extension_ = extension;
    name_ = GetFileTitle(path, extension);
}

bool CScoreComponent::Load() {
    loaded_ = true;
    return true;
}

void CScoreComponent::SetGenreFrom(const std::string& firstToken) {
    // An empty token passes a zero character, which CGenre maps to class 0.
    genre_ = std::make_unique<CGenre>(firstToken.empty() ? '\0' : firstToken[0]);
}

// Always returns false, so a Load can record the reason and leave in one statement.
bool CScoreComponent::Fail(std::string why) {
    loaded_ = false;
    loadError_ = std::move(why);
    return false;
}

CMIDIComponent::~CMIDIComponent() {
    delete componentTrack_;
}

bool CMIDIComponent::LoadMIDI() {
    loaded_ = false;
    // A retried load must not append the file's tracks a second time.
    midiData_.GetTracks().DeleteAll();
    if (!midiData_.LoadFile(GetPath())) {
        const std::string& why = midiData_.GetLastError();
        return Fail(why.empty() ? "not a readable MIDI file" : why);
    }
    delete componentTrack_;
    // A virtual call: CMultiTrackMIDIComponent supplies its merged tracks here. Null is accepted,
    // and the load still succeeds without a track.
    componentTrack_ = GetSourceTrack();
    loadError_.clear();
    return true;
}

bool CMIDIComponent::Load() {
    if (!LoadMIDI()) return false;
    loaded_ = true;
    return true;
}

CMIDITrack* CMIDIComponent::GetSourceTrack() {
    const CMIDITrack* track = midiData_.GetTrack(1);
    return track ? track->CopyNotes() : nullptr;
}

CMIDITrack* CMIDIComponent::CreateTransposedTrack(int key) const {
    if (!componentTrack_) return nullptr;
    auto* result = new CMIDITrack;
    for (const CEvent* event : componentTrack_->GetEvents().Items()) {
        if (!event) continue;
        // typeid compares the exact class, so an event of a class derived from CNoteOn would be
        // left out. The cast to CMIDIMessage below relies on this filter.
        const bool on = typeid(*event) == typeid(CNoteOn);
        if (!on && typeid(*event) != typeid(CNoteOff)) continue;
        // The component track shares its events with the file's tracks, so the pitch may only be
        // changed on a clone.
        CEvent* clone = event->Clone();
        if (!clone) continue;
        auto* message = static_cast<CMIDIMessage*>(clone);
        // On the percussion channel the note number selects an instrument, not a pitch; moving it
        // would swap one drum for another.
        if (message->GetChannel() != kPercussionChannel)
            message->SetData1(TransposeNote(message->GetData1(), key));
        result->AddEvent(clone);
    }
    return result;
}

bool CMultiTrackMIDIComponent::Load() {
    if (!LoadMIDI()) return false;
    const std::vector<std::string> tokens = NameTokens(GetName());
    // Checked before SetGenreFrom, which needs tokens[0]. "e_" passes with two tokens, "e" fails.
    if (tokens.size() < 2) return Fail("the name needs two parts joined by \"_\"");
    SetGenreFrom(tokens[0]);
    loaded_ = true;
    return true;
}

CMIDITrack* CMultiTrackMIDIComponent::GetSourceTrack() {
    std::unique_ptr<CMIDITrack> merged(midiData_.MergeTracks());
    return merged ? merged->CopyNotes() : nullptr;
}

void CScoreComponentArray::Add(CScoreComponent* component) {
    RefCntObjectArray<CScoreComponent>::Add(component);
    // The name is read only at this moment, so SetFile has to come before Add. A second component
    // of the same name takes over the index entry.
    if (component) nameIndex_[component->GetName()] = component;
}

CScoreComponent* CScoreComponentArray::FindByName(std::string_view name) const {
    // The map's std::less<> compares the view directly, without building a temporary string.
    const auto it = nameIndex_.find(name);
    return it == nameIndex_.end() ? nullptr : it->second;
}

CScoreComponent* CScoreComponentArray::FindByNumber(int number) const {
    const auto it = numberIndex_.find(number);
    return it == numberIndex_.end() ? nullptr : it->second;
}

}  // namespace tovi
