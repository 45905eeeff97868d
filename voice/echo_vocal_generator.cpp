/*
 * Turns the base generator's voice into the finished one, a block at a time. Prepare sizes the
 * buffers for the song, StartVoice clears the echo and readies the reverb, and Read then pulls a
 * block from the base class, runs the echo into the output block and the reverb over it in place.
 * Callers may ask for any number of bytes: the produced and consumed counts mark what is left of
 * the current block between calls.
 */
#include "voice/echo_vocal_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "voice/echo_process.h"

namespace tovi {
namespace {

constexpr uint32_t kInputBlockBytes = 32000;  // one second of voice

}  // namespace

// Weights each melody key by its length: key 78 for 100 ms and key 84 for 300 ms average 82.5,
// which gives about -0.63 dB.
double MelodyLevelCorrectionDb(const CNoteInfoArray& notes) {
    constexpr double kReferenceKey = 80.0;
    double weighted = 0.0, total = 0.0;
    for (int i = 0; i < notes.GetCount(); ++i) {
        const CNoteInfo& n = notes.GetAt(i);
        if (n.channel != kMelodyChannel || n.durationMs <= 0) continue;
        weighted += static_cast<double>(n.key) * n.durationMs;
        total += n.durationMs;
    }
    // Without a sounding melody note there is no mean, and the division below would be by zero.
    if (total <= 0.0) return 0.0;
    // Energy grows with the number of periods a second: 10 log10 of the
    // frequency ratio.
    return -10.0 * std::log10(2.0) * (weighted / total - kReferenceKey) / 12.0;
}

CEchoVocalGenerator::CEchoVocalGenerator(VoiceEngine* engine, double delayMs)
    : CVocalGenerator(engine), delayMs_(delayMs) {}

// At 16 kHz and 32 ms the delay is 512 samples, so the tail is 2560 - 1 = 2559. The arithmetic
// must stay the same as in EchoProcess, which writes that many.
int CEchoVocalGenerator::TailSamples() const {
    const double delaySamples = GetFormat().samplesPerSec * delayMs_ * 0.001;
    const int tail = static_cast<int>(5.0 * delaySamples);
    return tail > 0 ? tail - 1 : 0;
}

// Dropping the reverb makes the next StartVoice build one from the new settings; until then Read
// leaves the echo's output as it is.
void CEchoVocalGenerator::SetVoiceFinish(const VoiceFinish& finish) {
    finish_ = finish;
    reverb_.reset();
}

bool CEchoVocalGenerator::Prepare(const VocalSongSource* song) {
    if (!CVocalGenerator::Prepare(song)) return false;
    reverb_.reset();  // its level follows the song's melody
    consumedBytes_ = 0;
    producedBytes_ = 0;
    const PcmFormat& format = GetFormat();
    // Room for one second of input plus one second of tail.
    blockBytes_ = static_cast<int32_t>((32000 / format.blockAlign + format.samplesPerSec) *
                                       format.blockAlign);
    stateBytes_ = static_cast<int32_t>(EchoStateBytes(static_cast<int>(format.samplesPerSec)));
    try {
        // For 16 kHz mono this is 64000 bytes, while a last block with a 32 ms echo needs 16000 +
        // 2559 samples, or 37118 bytes. A much longer delay would need more room.
        outputBlock_.assign(static_cast<size_t>(blockBytes_), 0);
        inputBlock_.assign(static_cast<size_t>(blockBytes_), 0);
        echoState_.assign(static_cast<size_t>(stateBytes_), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CEchoVocalGenerator::StartVoice() {
    if (!CVocalGenerator::StartVoice()) return false;
    producedBytes_ = 0;
    consumedBytes_ = 0;
    // The echo state outlives a block on purpose, so a restart has to clear it or the end of the
    // last performance would sound into the new one.
    std::fill(echoState_.begin(), echoState_.end(), 0);
    // An existing reverb is reused if its Reset succeeds; a new one is built only when there is
    // none or Reset fails.
    if ((finish_.levelDb != 0.0 || finish_.reverb) && GetFormat().channels == 1 &&
        (!reverb_ || !reverb_->Reset())) {
        // Works on a copy, so the melody correction is not added to finish_ again at each start.
        VoiceFinish finish = finish_;
        if (finish.levelDb != 0.0) finish.levelDb += MelodyLevelCorrectionDb(GetNotes());
        reverb_ = VoiceReverb::Create(static_cast<int>(GetFormat().samplesPerSec), finish);
    }
    return true;
}

bool CEchoVocalGenerator::Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) {
    *written = 0;
    const PcmFormat& format = GetFormat();
    const int channels = format.channels == 1 ? 1 : 2;
    while (*written < byteCount) {
        if (producedBytes_ == 0 || consumedBytes_ >= producedBytes_) {
            producedBytes_ = 0;
            consumedBytes_ = 0;
            std::fill(outputBlock_.begin(), outputBlock_.end(), 0);
            std::fill(inputBlock_.begin(), inputBlock_.end(), 0);
            uint32_t got = 0;
            if (!CVocalGenerator::Read(inputBlock_.data(), kInputBlockBytes, &got)) return false;
            if (got > 0) {
                // IsFinished is asked after the base read, so the block that ends the stream is
                // the one that gets the ringing tail.
                const int samples =
                    EchoProcess(channels, static_cast<int>(format.samplesPerSec), delayMs_,
                                static_cast<int>(got / format.blockAlign),
                                reinterpret_cast<const int16_t*>(inputBlock_.data()),
                                reinterpret_cast<int16_t*>(outputBlock_.data()), !IsFinished(),
                                echoState_.data());
                producedBytes_ = samples * 2;
                if (reverb_)
                    reverb_->Process(reinterpret_cast<int16_t*>(outputBlock_.data()),
                                     static_cast<size_t>(samples));
            }
        }
        // An empty block means the stream is over: the call still succeeds, with fewer bytes than
        // asked for.
        if (producedBytes_ == 0) break;
        const uint32_t k =
            std::min(static_cast<uint32_t>(producedBytes_ - consumedBytes_), byteCount - *written);
        std::memcpy(destination + *written, outputBlock_.data() + consumedBytes_, k);
        consumedBytes_ += static_cast<int32_t>(k);
        *written += k;
    }
    return true;
}

}  // namespace tovi
