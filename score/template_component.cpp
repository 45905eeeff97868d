/*
 * Reads a template file into parts, each a list of chord components in bar order. Load goes
 * through the file's lines; CPart finds the slot from the first token and looks the other tokens
 * up in the chord library, whose pointer is handed from the template to each part.
 */
#include "score/template_component.h"

#include <cctype>

#include "score/library.h"
#include "score/rule_file.h"

namespace tovi {

int CPart::PartIndexOf(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < kPartCount; ++i)
        if (upper == kPartNames[static_cast<size_t>(i)]) return i;
    return -1;
}

bool CPart::AddChord(std::string_view name) {
    if (!chordLibrary_) return true;
    if (CScoreComponent* chord = chordLibrary_->FindByName(name)) chords_.Add(chord);
    return true;
}

CTemplateComponent::~CTemplateComponent() = default;

void CTemplateComponent::SetOchComponent(CMultiTrackMIDIComponent* och) {
    och_.reset(och);
}

// Call before Load: parts take the pointer when they are made, and a part with a null library
// stays without chords.
bool CTemplateComponent::SetChordLibrary(CChordLibrary* library) {
    chordLibrary_ = library;
    return true;
}

CPart* CTemplateComponent::GetPart(int partIndex) const {
    return partIndex >= 0 && partIndex < parts_.GetCount() ? parts_.GetAt(partIndex) : nullptr;
}

bool CTemplateComponent::Load() {
    if (loaded_) return true;
    const std::vector<std::string> nameTokens = NameTokens(GetName());
    if (nameTokens.size() < 2) return Fail("the name needs two parts joined by \"_\"");
    SetGenreFrom(nameTokens[0]);
    // Lines of one character are no part: skip them with the empty ones.
    const auto lines = ReadRuleLines(GetPath(), 2);
    if (!lines) return Fail("cannot open the template file");
    parts_.RemoveAll();
    for (const RuleLine& line : *lines) {
        const int index = CPart::PartIndexOf(line.tokens[0]);
        if (index == -1) continue;
        // The slot follows from the part name, not from the line order: a file with only B1 grows
        // parts_ to five slots, with 0 to 3 null.
        RefPtr<CPart> part(new CPart(chordLibrary_, index));
        for (size_t t = 1; t < line.tokens.size(); ++t) part->AddChord(line.tokens[t]);
        while (parts_.GetCount() <= index) parts_.Add(nullptr);
        parts_.Set(index, part.get());  // a later line for the same part wins
    }
    loaded_ = true;
    loadError_.clear();
    return true;
}

}  // namespace tovi
