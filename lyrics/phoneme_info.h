// The phonemes of one sung note, cut from its mora code.
//
// Time is in frames of 8 ms.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tovi {

inline constexpr int kMsPerFrame = 8;

// How long a consonant lasts: `ratio` of the note, kept within
// minMs..maxMs.
struct ConsonantLength {
    const char* name;
    float ratio;
    int minMs;
    int maxMs;
};

extern const std::array<ConsonantLength, 36> ConsonantLengthTable;

// The row of that exact consonant name, or nullptr.
const ConsonantLength* FindConsonantLength(std::string_view name);

// Frames that `consonant` takes at the start of a note of `noteFrames`
// frames: 0 for a consonant outside the table. It may exceed the note; the
// voice engine's clock absorbs the vowel's negative length.
int ConsonantFrames(std::string_view consonant, int noteFrames);

// One phoneme: a name the voice engine knows ("k", "kY", "A", "N", "Q") and
// its frames [startFrame, endFrame).
class CPhn {
  public:
    CPhn() = default;
    CPhn(std::string name, int startFrame, int endFrame)
        : name(std::move(name)), startFrame(startFrame), endFrame(endFrame) {}
    CPhn(const CPhn&) = default;
    CPhn& operator=(const CPhn&) = default;
    virtual ~CPhn() = default;

    int FrameCount() const { return endFrame - startFrame; }

    std::string name;
    int startFrame = 0;
    int endFrame = 0;
};

// A note's phonemes: none, one (a lone vowel, "N", "Q") spanning the whole
// note, or a consonant followed by the vowel that fills the rest.
class CPhonemeInfo {
  public:
    CPhonemeInfo(std::string_view code, int startFrame, int endFrame);
    virtual ~CPhonemeInfo() = default;

    int startFrame;
    int endFrame;  // the frame after the note
    std::vector<CPhn> phonemes;
};

}  // namespace tovi
