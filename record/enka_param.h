// A snapshot of six record values, sign-extended. Nothing reads it beyond
// its creation; it is kept for callers that want the choices as numbers.
#pragma once

#include <cstdint>

#include "foundation/ref_cnt.h"
#include "record/song_record.h"

namespace tovi {

class CEnkaParam : public RefCntObject {
  public:
    explicit CEnkaParam(const USongData& record)
        : chordStyle(record.chordStyle),
          tempo(record.tempo),
          key(record.key),
          drumSet(record.drumSet),
          chordSet(record.chordSet),
          byte171(record.byte171) {}

    int32_t chordStyle;
    int32_t tempo;
    int32_t key;
    int32_t drumSet;
    int32_t chordSet;
    int32_t byte171;
};

}  // namespace tovi
