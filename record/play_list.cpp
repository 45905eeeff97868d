/*
 * Builds one verse's play list from a score library. Init has to succeed first; AddPart then looks
 * up the vocal component for a phrase and, through it, the matching part of the template.
 */
#include "record/play_list.h"

namespace tovi {

CPlayPart::~CPlayPart() = default;

bool CPlayPart::Set(CPhrase* phrase, RefCntObject* vocal, RefCntObject* part) {
    phrase_.reset(phrase);
    vocal_.reset(vocal);
    part_.reset(part);
    return true;
}

CPlayList::~CPlayList() {
    Clear();
}

void CPlayList::Clear() {
    RemoveAll();
    melodyShifts_.clear();
    template_.reset();
    library_.reset();
}

bool CPlayList::Init(PlayListLibrary* library, int templatePosition) {
    Clear();
    if (!library) return false;
    library_.reset(library);
    RefCntObject* found = library_->FindTemplateAt(templatePosition);
    if (!found) return false;
    template_.reset(found);
    return true;
}

bool CPlayList::AddPart(CPhrase* phrase, int vocalPosition, int melodyShift) {
    if (!library_ || !template_) return false;
    RefCntObject* vocal = library_->FindVocalAt(vocalPosition);
    if (!vocal) return false;
    const int partIndex = library_->PartIndexOfVocal(vocal);
    if (partIndex == -1) return false;
    RefCntObject* part = library_->TemplatePartAt(template_.get(), partIndex);
    if (!part) return false;
    auto* playPart = new CPlayPart;
    playPart->Set(phrase, vocal, part);
    // The shift and the part are appended together, after the last check that can fail, so one
    // index serves both lists.
    melodyShifts_.push_back(melodyShift);
    Add(playPart);
    return true;
}

}  // namespace tovi
