#include "record/play_list.h"

namespace tovi {
namespace {

template <class T>
void Hold(T*& slot, T* object) {
    if (object) object->AddRef();
    if (slot) slot->Release();
    slot = object;
}

}  // namespace

CPlayPart::~CPlayPart() {
    Hold(phrase_, static_cast<CPhrase*>(nullptr));
    Hold(vocal_, static_cast<RefCntObject*>(nullptr));
    Hold(part_, static_cast<RefCntObject*>(nullptr));
}

bool CPlayPart::Set(CPhrase* phrase, RefCntObject* vocal, RefCntObject* part) {
    Hold(phrase_, phrase);
    Hold(vocal_, vocal);
    Hold(part_, part);
    return true;
}

CPlayList::~CPlayList() {
    Clear();
}

void CPlayList::Clear() {
    RemoveAll();
    melodyShifts_.clear();
    Hold(template_, static_cast<RefCntObject*>(nullptr));
    Hold(library_, static_cast<PlayListLibrary*>(nullptr));
}

bool CPlayList::Init(PlayListLibrary* library, int templatePosition) {
    Clear();
    if (!library) return false;
    Hold(library_, library);
    RefCntObject* found = library_->FindTemplateAt(templatePosition);
    if (!found) return false;
    Hold(template_, found);
    return true;
}

bool CPlayList::AddPart(CPhrase* phrase, int vocalPosition, int melodyShift) {
    if (!library_ || !template_) return false;
    RefCntObject* vocal = library_->FindVocalAt(vocalPosition);
    if (!vocal) return false;
    const int partIndex = library_->PartIndexOfVocal(vocal);
    if (partIndex == -1) return false;
    RefCntObject* part = library_->TemplatePartAt(template_, partIndex);
    if (!part) return false;
    auto* playPart = new CPlayPart;
    playPart->Set(phrase, vocal, part);
    melodyShifts_.push_back(melodyShift);
    Add(playPart);
    return true;
}

}  // namespace tovi
