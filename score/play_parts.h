// The play lists of song/ hold score components as counted objects (that
// layer cannot see score/); these give them back their types. Only the
// library manager fills play lists, so the types always hold.
#pragma once

#include "record/play_list.h"
#include "score/template_component.h"
#include "score/vocal_component.h"

namespace tovi {

inline CVocalComponent* PlayPartVocal(const CPlayPart& part) {
    return static_cast<CVocalComponent*>(part.GetVocal());
}
inline CPart* PlayPartTemplatePart(const CPlayPart& part) {
    return static_cast<CPart*>(part.GetPart());
}
inline CTemplateComponent* PlayListTemplate(const CPlayList& list) {
    return static_cast<CTemplateComponent*>(list.GetTemplate());
}

}  // namespace tovi
