/*
 * Loads the libraries from folders and rule files below one root, in an order that respects their
 * links, then hands out components by position or name. SetRoot takes effect at the next
 * LoadLibraries, since the paths are built there by appending to root_. Loading stops at the first
 * library that fails and leaves the reason in loadError_.
 */
#include "score/library_manager.h"

#include <filesystem>

namespace tovi {

void CScoreLibraryManager::SetRoot(const std::string& path) {
    // Folder listings take a relative folder below the installation, file
    // opens below the working directory; an absolute root means one place.
    root_ = path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string();
    // Folder names are appended directly, so the root must end in a slash: /data becomes /data/
    // and the vocal folder /data/vocal/.
    if (root_.empty() || root_.back() != '/') root_ += '/';
}

bool CScoreLibraryManager::LoadOne(AbstractScoreComponentLibrary& library,
                                   const std::string& folder, const std::string& extension,
                                   const std::string& ruleFile) {
    // An empty rule file name means the library has no rules and is passed on as null.
    const std::string rulePath = ruleFile.empty() ? std::string() : root_ + ruleFile;
    if (library.LoadFolder(root_ + folder, extension, ruleFile.empty() ? nullptr : &rulePath))
        return true;
    loadError_ = folder + ": " + library.GetLoadError();
    return false;
}

bool CScoreLibraryManager::LoadLibraries(int drumSet, int chordSet) {
    loadError_.clear();
    if (!LoadOne(drum_, "drum" + std::to_string(drumSet) + "/", ".mi_", "rules/drum.txt"))
        return false;
    if (!LoadOne(chord_, "chord" + std::to_string(chordSet) + "/", ".mi_", "rules/chord.txt"))
        return false;
    // Must precede the vocal load, because CreateComponent gives this pointer to each vocal
    // component. The template load below needs its chord link in the same way.
    vocal_.SetLinkedLibrary(&drum_);
    if (!LoadOne(vocal_, "vocal/", ".mi_", "rules/vocal.txt")) return false;
    if (!LoadOne(intro_, "intro/", ".mi_", "")) return false;
    if (!LoadOne(outro_, "outro/", ".mi_", "")) return false;
    template_.SetLinkedLibrary(&chord_);
    if (!LoadOne(template_, "template/", ".txt", "")) return false;
    if (!LoadOne(och_, "och/", ".mi_", "")) return false;
    // Each och component goes to the template of the same name, so the templates must be loaded
    // first; one without a match is left unattached.
    for (CScoreComponent* och : och_.GetComponents().Items()) {
        auto* owner = static_cast<CTemplateComponent*>(template_.FindByName(och->GetName()));
        if (owner) owner->SetOchComponent(static_cast<CMultiTrackMIDIComponent*>(och));
    }
    return true;
}

CTemplateComponent* CScoreLibraryManager::GetTemplate(int position) {
    return LoadedAs<CTemplateComponent>(template_.GetAt(position));
}
CVocalComponent* CScoreLibraryManager::GetVocal(int position) {
    return LoadedAs<CVocalComponent>(vocal_.GetAt(position));
}
CIntroComponent* CScoreLibraryManager::GetIntro(int position) {
    return LoadedAs<CIntroComponent>(intro_.GetAt(position));
}
COutroComponent* CScoreLibraryManager::GetOutro(int position) {
    return LoadedAs<COutroComponent>(outro_.GetAt(position));
}
CChordComponent* CScoreLibraryManager::GetChordByName(std::string_view name) {
    return LoadedAs<CChordComponent>(chord_.FindByName(name));
}

// The cast is unchecked, so the object must be a CVocalComponent. Null gives -1.
int CScoreLibraryManager::PartIndexOfVocal(RefCntObject* vocal) {
    return vocal ? static_cast<CVocalComponent*>(vocal)->GetPartIndex() : -1;
}

RefCntObject* CScoreLibraryManager::TemplatePartAt(RefCntObject* templateComponent, int partIndex) {
    return templateComponent
               ? static_cast<CTemplateComponent*>(templateComponent)->GetPart(partIndex)
               : nullptr;
}

}  // namespace tovi
