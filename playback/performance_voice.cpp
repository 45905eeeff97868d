/*
 * Presents a voice source as a stream that begins at startMs_. Prepare does the slow work ahead:
 * it rewinds, reads up to the start and fills a buffer, and the next Rewind merely accepts that
 * state. Read empties the buffer before it goes on to the source, so the bytes keep their order.
 */
#include "playback/performance_voice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tovi {

CPerformanceVoice::CPerformanceVoice(AudioDataSource* voice, uint32_t startMs, bool muted)
    : voice_(voice), startMs_(startMs), muted_(muted) {}

CPerformanceVoice::~CPerformanceVoice() = default;

bool CPerformanceVoice::Prepare() {
    prepared_ = false;
    if (!Rewind()) return false;
    prefetch_.resize(kPrefetchBytes);
    size_t filled = 0;
    while (filled < prefetch_.size() && !voice_->IsFinished()) {
        uint32_t written = 0;
        const auto want = static_cast<uint32_t>(prefetch_.size() - filled);
        if (!voice_->Read(prefetch_.data() + filled, want, &written)) return false;
        if (written == 0) break;
        filled += written;
    }
    // Cut to what was really read, so that a voice ending within the prefetch is not followed by
    // zero padding.
    prefetch_.resize(filled);
    prepared_ = true;
    return true;
}

bool CPerformanceVoice::IsFinished() const {
    return prefetchAt_ >= prefetch_.size() && voice_->IsFinished();
}

bool CPerformanceVoice::Rewind() {
    // Holds for one Rewind only; a later one finds prepared_ false and reads from the source's
    // beginning again.
    if (prepared_) {
        prepared_ = false;
        prefetchAt_ = 0;
        return true;
    }
    prefetch_.clear();
    prefetchAt_ = 0;
    if (!voice_->Rewind()) return false;
    // A start of 1500 ms gives 48000 bytes, dropped as 32000 and then 16000. A voice shorter than
    // that is no failure.
    uint64_t skip = uint64_t{startMs_} * kBytesPerMs;
    std::vector<uint8_t> scratch(32000);
    while (skip > 0 && !voice_->IsFinished()) {
        uint32_t written = 0;
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(skip, scratch.size()));
        if (!voice_->Read(scratch.data(), want, &written)) return false;
        if (written == 0) break;
        skip -= std::min<uint64_t>(skip, written);
    }
    return true;
}

bool CPerformanceVoice::Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) {
    *written = 0;
    const auto fromPrefetch =
        static_cast<uint32_t>(std::min<size_t>(byteCount, prefetch_.size() - prefetchAt_));
    if (fromPrefetch > 0) {
        std::memcpy(destination, prefetch_.data() + prefetchAt_, fromPrefetch);
        prefetchAt_ += fromPrefetch;
    }
    uint32_t fromVoice = 0;
    if (fromPrefetch < byteCount && !voice_->IsFinished() &&
        !voice_->Read(destination + fromPrefetch, byteCount - fromPrefetch, &fromVoice))
        return false;
    *written = fromPrefetch + fromVoice;
    if (muted_) std::memset(destination, 0, *written);
    return true;
}

}  // namespace tovi
