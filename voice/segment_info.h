// Lyric display segments: which span of the performance counts as which
// line. Times are milliseconds from the start of the vocal performance.
//
// Built by the vocal generator on the user-interface thread once the scores
// exist, and only read afterwards (by the lyric display, on the same thread).
#pragma once

#include <string>
#include <string_view>

#include "foundation/ref_cnt.h"

namespace tovi {

enum SegmentKind : int {
    kSegmentLeadIn = 0,
    kSegmentPhrase = 1,
    kSegmentInterlude = 2,  // between verses
    kSegmentEnding = 3,
};

class CSegmentInfo : public RefCntObject {
  public:
    // `text` is the phrase's display text for kSegmentPhrase, empty otherwise.
    CSegmentInfo(std::string_view text, int startMs, int endMs, int kind)
        : kind(kind),
          startMs(startMs),
          endMs(endMs),
          displayStartMs(startMs),
          displayEndMs(endMs),
          text(text) {}

    int kind;
    int startMs;  // the span during which the segment is current
    int endMs;
    int displayStartMs;  // what the display measures its wipe against
    int displayEndMs;
    std::string text;  // Shift-JIS
};

class CSegmentInfoArray : public RefCntObjectArray<CSegmentInfo> {
  public:
    // Moves all four times of every segment by `deltaMs`.
    void Shift(int deltaMs);
};

}  // namespace tovi
