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
    prepared_ = Rewind();
    return prepared_;
}

bool CPerformanceVoice::Rewind() {
    if (prepared_) {
        prepared_ = false;
        return true;
    }
    if (!voice_->Rewind()) return false;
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
    if (!voice_->Read(destination, byteCount, written)) return false;
    if (muted_) std::memset(destination, 0, *written);
    return true;
}

}  // namespace tovi
