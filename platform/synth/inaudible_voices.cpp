#include "platform/synth/inaudible_voices.h"

#include <algorithm>
#include <cmath>

namespace tovi::synth {
namespace {

// FluidSynth applies what it is sent at the start of its next 64-frame block.
constexpr uint64_t kBlockFrames = 64;
// A release this short ends the voice within a block or two: FluidSynth
// takes it as its shortest, and the release the voice has already played
// counts towards it.
constexpr float kInstantReleaseTimecents = -12000;

}  // namespace

InaudibleVoices::InaudibleVoices(double rateHz, double shortestNoteSeconds)
    : rateHz_(rateHz),
      shortestNoteFrames_(static_cast<uint64_t>(std::ceil(shortestNoteSeconds * rateHz))) {}

bool InaudibleVoices::StillPlays(const Voice& v) const {
    return fluid_voice_get_id(v.voice) == v.id && fluid_voice_is_playing(v.voice);
}

void InaudibleVoices::Started(fluid_voice_t* voice, double audibleReleaseSeconds) {
    const Voice started{voice, fluid_voice_get_id(voice),
                        static_cast<uint64_t>(std::ceil(audibleReleaseSeconds * rateHz_))};
    // A slot that comes back holds a new voice.
    for (Voice& v : voices_) {
        if (v.voice == voice) {
            v = started;
            return;
        }
    }
    voices_.push_back(started);
}

void InaudibleVoices::NoteReleases(uint64_t frame) {
    // The release begins with the next block; a note let go before it has
    // sounded FluidSynth's shortest note length is held that long.
    const uint64_t begins = (frame + kBlockFrames - 1) / kBlockFrames * kBlockFrames;
    std::erase_if(voices_, [&](Voice& v) {
        if (!StillPlays(v)) return true;
        if (v.letGoFrame == UINT64_MAX && !fluid_voice_is_on(v.voice) &&
            !fluid_voice_is_sustained(v.voice) && !fluid_voice_is_sostenuto(v.voice))
            v.letGoFrame = begins + shortestNoteFrames_ + v.audibleFrames;
        return false;
    });
}

uint64_t InaudibleVoices::nextFrame() const {
    uint64_t next = UINT64_MAX;
    for (const Voice& v : voices_) next = std::min(next, v.letGoFrame);
    return next;
}

void InaudibleVoices::LetGo(uint64_t frame) {
    std::erase_if(voices_, [&](const Voice& v) {
        if (v.letGoFrame > frame) return false;
        if (StillPlays(v)) {
            fluid_voice_gen_set(v.voice, GEN_VOLENVRELEASE, kInstantReleaseTimecents);
            fluid_voice_update_param(v.voice, GEN_VOLENVRELEASE);
        }
        return true;
    });
}

}  // namespace tovi::synth
