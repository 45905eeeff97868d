// The sounding notes of a vocal score, in milliseconds, and the pitch-bend
// records kept beside them.
#pragma once

#include <cstdint>
#include <vector>

namespace tovi {

inline constexpr int kMelodyChannel = 0;
inline constexpr int kMoraMarkerChannel = 1;

class CNoteInfo {
  public:
    virtual ~CNoteInfo() = default;
    int32_t channel = 0;  // 0 = melody note, 1 = mora marker
    int32_t key = 0;
    int32_t velocity = 0;
    int32_t startMs = 0;
    int32_t durationMs = 0;
};

class CNoteInfoArray {
  public:
    virtual ~CNoteInfoArray() = default;
    void Add(const CNoteInfo& note) { notes_.push_back(note); }
    void RemoveAll() { notes_.clear(); }
    int GetCount() const { return static_cast<int>(notes_.size()); }
    const CNoteInfo& GetAt(int i) const { return notes_[static_cast<size_t>(i)]; }

  private:
    std::vector<CNoteInfo> notes_;
};

// One pitch bend of the score, as an offset of whole semitones plus a fine
// step in 1/128 semitone (0..127).
class CPitchBendInfo {
  public:
    virtual ~CPitchBendInfo() = default;
    int32_t channel = 0;
    int32_t semitoneOffset = 0;
    int32_t fineStep = 0;
    int32_t timeMs = 0;
};

// The last bend value seen on a channel (its 7-bit coarse part) and the
// bend range in semitones.
class CPitchBendValue {
  public:
    virtual ~CPitchBendValue() = default;
    int32_t lastValue = 64;
    int32_t rangeSemitones = 12;
};

}  // namespace tovi
