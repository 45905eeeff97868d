/*
 * Applies a voice level to 16-bit mono samples in place and, when asked, runs them through a
 * libsox reverb effect. Create works out the linear gain and tries to start the effect; Process
 * then uses the effect if there is one and plain gain otherwise. Reset drops the effect and builds
 * a new one, which empties the room. Set-up and teardown share one process-wide lock, which
 * Process does not take.
 */
#include "voice/voice_reverb.h"

#include <sox.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace tovi {
namespace {

// A small room: little reverberance, a short pre-delay, the wet sound well
// under the dry one, so the voice gains air without moving back.
char kReverberance[] = "30";
char kHfDamping[] = "60";
char kRoomScale[] = "35";
char kStereoDepth[] = "0";
char kPreDelayMs[] = "12";
char kWetGainDb[] = "-7";

// The static runs sox_init once per process, so a failure is remembered and each later Start fails
// too.
bool InitSox() {
    static const bool ok = sox_init() == SOX_SUCCESS;
    return ok;
}

std::mutex& SoxMutex() {
    static std::mutex mutex;  // libsox's effect set-up shares global state
    return mutex;
}

}  // namespace

VoiceReverb::VoiceReverb(int sampleRateHz, double levelDb, bool reverb)
    : sampleRateHz_(sampleRateHz),
      gain_(static_cast<float>(std::pow(10.0, levelDb / 20.0))),
      reverb_(reverb) {}

std::unique_ptr<VoiceReverb> VoiceReverb::Create(int sampleRateHz, const VoiceFinish& finish) {
    std::unique_ptr<VoiceReverb> voice(
        new VoiceReverb(sampleRateHz, finish.levelDb, finish.reverb));
    // Clearing reverb_ makes later Resets succeed at once without trying the effect again.
    if (finish.reverb && !voice->Start()) voice->reverb_ = false;
    return voice;
}

VoiceReverb::~VoiceReverb() {
    Stop();
}

bool VoiceReverb::Start() {
    std::lock_guard lock(SoxMutex());
    if (!InitSox()) return false;
    const sox_effect_handler_t* handler = sox_find_effect("reverb");
    if (!handler) return false;
    effect_ = sox_create_effect(handler);
    if (!effect_) return false;
    char* options[] = {kReverberance, kHfDamping,  kRoomScale,
                       kStereoDepth,  kPreDelayMs, kWetGainDb};
    const sox_signalinfo_t signal{static_cast<sox_rate_t>(sampleRateHz_), 1, 16, 0, nullptr};
    effect_->in_signal = signal;
    effect_->out_signal = signal;
    // Process expects one output sample per input sample, so an effect that would widen mono to
    // more channels is refused.
    if (sox_effect_options(effect_, 6, options) != SOX_SUCCESS ||
        effect_->handler.start(effect_) != SOX_SUCCESS || effect_->out_signal.channels != 1) {
        // Deleted here directly, since Stop would lock the mutex this thread already holds.
        sox_delete_effect(effect_);
        effect_ = nullptr;
        return false;
    }
    return true;
}

void VoiceReverb::Stop() {
    if (!effect_) return;
    std::lock_guard lock(SoxMutex());
    sox_delete_effect(effect_);
    effect_ = nullptr;
}

// If the restart fails, effect_ stays null and Process runs dry, but reverb_ stays set, so the
// next Reset tries again.
bool VoiceReverb::Reset() {
    if (!reverb_) return true;
    Stop();
    return Start();
}

void VoiceReverb::Process(int16_t* samples, size_t count) {
    if (!effect_) {
        for (size_t i = 0; i < count; ++i)
            samples[i] =
                static_cast<int16_t>(std::clamp(std::lrint(samples[i] * gain_), -32768L, 32767L));
        return;
    }
    std::vector<sox_sample_t> in(count);
    std::vector<sox_sample_t> out(count);
    for (size_t i = 0; i < count; ++i)
        in[i] = static_cast<sox_sample_t>(std::clamp(std::llround(samples[i] * 65536.0 * gain_),
                                                     static_cast<long long>(SOX_SAMPLE_MIN),
                                                     static_cast<long long>(SOX_SAMPLE_MAX)));
    // The effect's own buffers hold one libsox buffer's worth: feed it no more.
    const size_t chunk = std::min<size_t>(1024, sox_get_globals()->bufsiz);
    size_t done = 0;
    while (done < count) {
        size_t isamp = std::min(chunk, count - done);
        size_t osamp = isamp;
        if (effect_->handler.flow(effect_, in.data() + done, out.data() + done, &isamp, &osamp) !=
                SOX_SUCCESS ||
            osamp == 0)
            break;
        // A block of 2500 goes through as 1024, 1024 and 452 when bufsiz allows; after an early
        // break the rest becomes silence.
        done += osamp;
    }
    for (size_t i = 0; i < count; ++i) {
        const sox_sample_t s = i < done ? out[i] : 0;
        // Adding half a step rounds to nearest; 64 bits hold the sum, and the top value rounds to
        // 32768, hence the clamp.
        samples[i] = static_cast<int16_t>(
            std::clamp<int64_t>((static_cast<int64_t>(s) + 32768) >> 16, -32768, 32767));
    }
}

}  // namespace tovi
