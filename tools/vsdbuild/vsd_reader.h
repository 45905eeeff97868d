// A bounds-checked read-back of a ".vsd" image, for the builder's own checks
// of what it wrote (the engine has its own reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/dictionary_format.h"
#include "foundation/result.h"
#include "tools/vsdbuild/vsd_index.h"

namespace tovi::vsd {

// One decoded pitch-mark record as stored: v and, for P, S and W, its lengths.
struct StoredMark {
    MarkType type = MarkType::kClosure;
    uint32_t value = 0;
    std::vector<int16_t> lengths;
};

class DictionaryReader {
  public:
    static Result<DictionaryReader> Parse(const std::vector<uint8_t>& image);

    uint32_t SampleRateHz() const { return rateHz_; }
    SampleEncoding Encoding() const {
        return static_cast<SampleEncoding>((*bytes_)[kEncodingOffset]);
    }
    uint16_t Deemphasis() const;
    const IndexReader& Index() const { return index_; }
    // unitPhonemes[u][e]: the phoneme ID of entry e of unit u.
    const std::vector<std::vector<uint8_t>>& UnitPhonemes() const { return phonemes_; }
    uint16_t Amplitude(uint32_t unit, uint32_t entry) const { return amplitudes_[unit][entry]; }
    // The chain of one entry, following the more bit within the section.
    std::vector<StoredMark> Marks(uint32_t unit, uint32_t entry) const;
    // The stored wave data, as bytes whatever the encoding.
    const uint8_t* WaveData() const { return bytes_->data() + waveAt_; }
    size_t WaveBytes() const { return bytes_->size() - waveAt_; }

  private:
    uint32_t U32(size_t at) const;

    const std::vector<uint8_t>* bytes_ = nullptr;
    uint32_t rateHz_ = 0;
    size_t marksAt_ = 0, marksSize_ = 0, waveAt_ = 0;
    IndexReader index_;
    std::vector<std::vector<uint8_t>> phonemes_;
    std::vector<std::vector<uint32_t>> markOffsets_;
    std::vector<std::vector<uint16_t>> amplitudes_;
};

}  // namespace tovi::vsd
