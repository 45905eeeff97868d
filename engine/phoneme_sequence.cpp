#include "engine/phoneme_sequence.h"

#include <cstdint>
#include <new>

namespace tovi {
namespace {

// Beyond this many frames (about 12 days) the millisecond clock would overflow.
constexpr int32_t kMaxFrames = INT32_MAX / kFrameMs / 2;

bool IsPauseOrClosure(uint8_t id) {
    return id == kPhQ || id == kPhq;
}

// Appends `frames` pitch values to the record and the sequence's count.
bool AppendPitch(PhonemeRecord& record, int32_t frames, const int32_t* pitchHz,
                 int32_t& frameCount) {
    if (frames < 0) return false;
    if (frames == 0) return true;
    try {
        record.pitchHz.insert(record.pitchHz.end(), pitchHz, pitchHz + frames);
    } catch (const std::bad_alloc&) {
        return false;
    }
    frameCount += frames;
    return true;
}

}  // namespace

PhonemeSequence::PhonemeSequence(int32_t sampleRateHz) : sampleRateHz_(sampleRateHz) {
    PhonemeRecord lead;
    lead.phonemeId = kPhQ;
    records_.push_back(std::move(lead));  // may throw bad_alloc: the caller reports -5
}

int32_t PhonemeSequence::Add(const char* name, int32_t frameCount, const int32_t* pitchHz) {
    if (records_.empty() || name == nullptr) return -3;
    if (frameCount > 0 && pitchHz == nullptr) return -3;
    if (frameCount > kMaxFrames || frameCount < -kMaxFrames) return -3;
    const uint8_t id = PhonemeIdFromName(name);
    if (id == kPhUnknown) return -3;

    const int32_t ms = frameCount * kFrameMs;
    const int32_t samples = static_cast<int32_t>(sampleRateHz_ * ms * 0.001 + 0.5);
    PhonemeRecord& tail = records_.back();

    if ((id == kPhQ || id == kPhq) && IsPauseOrClosure(tail.phonemeId)) {
        // Lengthens the pause or closure. A negative length here would
        // shorten a phoneme that has already been placed, so it is refused.
        if (frameCount < 0) return -3;
        const size_t oldPitch = tail.pitchHz.size();
        if (!AppendPitch(tail, frameCount, pitchHz, frameCount_)) {
            tail.pitchHz.resize(oldPitch);
            return -5;
        }
        tail.samples += samples;
        if (id == kPhQ) tail.phonemeId = kPhQ;
        clockMs_ += ms;
        tail.endFrame = clockMs_ / kFrameMs;
        return 0;
    }

    PhonemeRecord record;
    record.samples = samples;
    record.startFrame = clockMs_ / kFrameMs;
    clockMs_ += ms;
    record.endFrame = clockMs_ / kFrameMs;
    record.phonemeId = id;
    // The clock keeps its change even when the record cannot be kept: a
    // phoneme with a negative frame count is dropped but moves the clock
    // back, which keeps the next note in time.
    int32_t added = 0;
    if (!AppendPitch(record, frameCount, pitchHz, added)) return -5;
    try {
        records_.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        return -5;
    }
    frameCount_ += added;
    return 0;
}

int32_t PhonemeSequence::End() {
    if (records_.empty()) return -3;
    const uint8_t tail = records_.back().phonemeId;
    if (tail == kPhQ || tail == kPhQQ) return 0;
    PhonemeRecord pause;
    pause.phonemeId = kPhQ;
    pause.startFrame = pause.endFrame = clockMs_ / kFrameMs;
    try {
        records_.push_back(std::move(pause));
    } catch (const std::bad_alloc&) {
        return -5;
    }
    return 0;
}

}  // namespace tovi
