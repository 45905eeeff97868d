// The pull interface through which the wave output thread takes PCM.
#pragma once

#include <cstdint>

#include "foundation/mt_ref_cnt.h"

namespace tovi {

// A wave format record: what the wave device is opened with.
struct PcmFormat {
    uint16_t formatTag = 1;  // 1 = PCM
    uint16_t channels = 1;
    uint32_t samplesPerSec = 16000;
    uint32_t avgBytesPerSec = 32000;
    uint16_t blockAlign = 2;
    uint16_t bitsPerSample = 16;
    uint16_t extraSize = 18;
};

// Reference counted across threads: the song holds one reference, the wave
// output thread another while it plays.
class AudioDataSource : public MTRefCntObject {
  public:
    virtual const PcmFormat& GetFormat() const = 0;
    // Fills `destination` with the next `byteCount` bytes of the stream and
    // stores how many it wrote; fewer only at the very end. False on an
    // engine error.
    virtual bool Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) = 0;
    virtual bool IsFinished() const = 0;
    // Restarts the stream from its beginning.
    virtual bool Rewind() = 0;
};

}  // namespace tovi
