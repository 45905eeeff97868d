#include "lyrics/phoneme_timing.h"

#include <algorithm>

namespace tovi {
namespace {

// Frames a pause before a consonant keeps when the consonant moves into
// it: the breath between two moras stays a breath.
constexpr int kKeptPauseFrames = 2;

// Frames of the previous mora's last phoneme that a consonant may take: it
// keeps at least two frames and a quarter of itself, so that a short vowel
// is still heard before the consonant that follows it.
int SparableFrames(const CPhn& phoneme) {
    const int frames = phoneme.FrameCount();
    if (phoneme.name == "Q") return std::max(0, frames);  // a closure mora is silence anyway
    const int kept = std::max(2, frames / 4);
    return std::max(0, frames - kept);
}

}  // namespace

int MoveConsonantBeforeBeat(std::vector<CPhn>& phonemes, std::vector<CPhn>* previous,
                            int silenceFrames) {
    if (phonemes.size() != 2) return 0;
    CPhn& consonant = phonemes[0];
    CPhn& vowel = phonemes[1];
    const int wanted = consonant.FrameCount();
    if (wanted <= 0) return 0;
    int taken = 0;
    int fromSilence = 0;
    if (!previous || previous->empty()) {
        fromSilence = std::min(wanted, std::max(0, silenceFrames));
        taken = fromSilence;
    } else {
        CPhn& last = previous->back();
        const int pause = consonant.startFrame - last.endFrame;
        taken = std::min(wanted, std::max(0, pause - std::min(pause, kKeptPauseFrames)));
        const int fromLast = std::min(wanted - taken, SparableFrames(last));
        if (fromLast > 0) {
            last.endFrame -= fromLast;
            taken += fromLast;
        }
    }
    consonant.startFrame -= taken;
    consonant.endFrame -= taken;
    vowel.startFrame -= taken;
    return fromSilence;
}

}  // namespace tovi
