/*
 * Slides all segments together, current and display spans alike, which lets the vocal generator
 * make room for the lead-in.
 */
#include "voice/segment_info.h"

namespace tovi {

void CSegmentInfoArray::Shift(int deltaMs) {
    for (CSegmentInfo* segment : Items()) {
        if (!segment) continue;
        segment->startMs += deltaMs;
        segment->endMs += deltaMs;
        segment->displayStartMs += deltaMs;
        segment->displayEndMs += deltaMs;
    }
}

}  // namespace tovi
