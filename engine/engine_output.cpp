/*
 * Turns a phoneme sequence into output bytes that the caller pulls in pieces of any size.
 * VoiceEngineStart has the core write commands, then has the renderer begin on them and give the
 * first bytes. VoiceEngineRead hands out pending bytes and renders more when they run out. The
 * state between calls is outputPosition and pendingBytes (rendered but not handed out),
 * commandBytes (zero means render no more) and active. The sample helpers at the top do the gain
 * lookup, de-emphasis and encoding.
 */
#include "engine/engine_output.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/command_stream.h"
#include "engine/engine_object.h"
#include "engine/voice_engine.h"
#include "engine/wave_renderer.h"

namespace tovi {

int32_t LevelGain(int level) {
    if (level < 0) level = 0;
    if (level > kMaxVolumeLevel) level = kMaxVolumeLevel;
    return kLevelGainTable[static_cast<size_t>(level)];
}

// Each output is the input plus coefficient/65536 of the previous output. With coefficient 32768
// and state 1000, a sample of 100 gives 100 + 500 = 600. The clamped value is what feeds back, and
// `state` carries it into the next call, so consecutive blocks of one signal must share the same
// state.
void DeEmphasize(int32_t* samples, size_t count, uint16_t coefficient, int32_t& state) {
    int64_t y = state;
    for (size_t i = 0; i < count; ++i) {
        y = samples[i] + ((static_cast<int64_t>(coefficient) * y) >> 16);
        y = y < -32768 ? -32768 : (y > 32767 ? 32767 : y);
        samples[i] = static_cast<int32_t>(y);
    }
    state = static_cast<int32_t>(y);
}

uint8_t EncodeMuLaw(int32_t sample) {
    int x = sample;
    int sign = 0;
    if (x < 0) {
        x = -x;
        sign = 0x80;
    }
    // Clipping at 32635 keeps the sum with the bias of 132 within 32767, so bit 14 is the highest
    // that can be set.
    if (x > 32635) x = 32635;
    x += 132;
    int exponent = 7;
    // Finds the highest set bit, from bit 14 (exponent 7) down to bit 7 (exponent 0); the bias
    // ensures there is one. For 1000, x is 1132, whose top bit is 10: exponent 3, mantissa 1, and
    // the inverted byte is 0xCE.
    for (int mask = 0x4000; (x & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (x >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// `out` must hold `count` bytes for mu-law and twice that for linear output, which is clamped to
// 16 bits and stored low byte first.
void EncodeSamples(const int32_t* samples, size_t count, bool muLaw, uint8_t* out) {
    if (muLaw) {
        for (size_t i = 0; i < count; ++i) out[i] = EncodeMuLaw(samples[i]);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        int32_t x = samples[i];
        x = x < -32768 ? -32768 : (x > 32767 ? 32767 : x);
        out[2 * i] = static_cast<uint8_t>(x);
        out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint32_t>(x) >> 8);
    }
}

// ---- The start/read/stop loop ------------------------------------------------

namespace {

// Recorded samples come straight from the engine's dictionary.
class DictionarySource final : public SampleSource {
  public:
    explicit DictionarySource(const VoiceDictionary& dictionary) : dictionary_(dictionary) {}
    bool ReadSamples(uint32_t byteOffset, uint32_t byteCount, int16_t* dest) const override {
        return dictionary_.ReadSamples(byteOffset, byteCount, dest);
    }

  private:
    // Only a reference, so the dictionary must outlive this source. VoiceEngine declares its
    // dictionary before its renderer and therefore destroys it after.
    const VoiceDictionary& dictionary_;
};

// The engine's renderer together with the source it reads, freed as one.
struct EngineRenderer : WaveRenderer {
    explicit EngineRenderer(const VoiceDictionary& dictionary) : source(dictionary) {}
    DictionarySource source;
};

void DeleteCommandStream(CommandStream* stream) {
    EngineDelete(stream);
}
void DeleteRenderer(WaveRenderer* renderer) {
    // Cast back to the type that EngineNew built, so that EngineDelete runs its destructor and
    // releases the same number of bytes.
    EngineDelete(static_cast<EngineRenderer*>(renderer));
}

// Builds the command stream and the renderer on first use.
bool EnsureOutput(VoiceEngine& engine) {
    if (!engine.commandStream) {
        CommandStream* stream = EngineNew<CommandStream>();
        if (stream == nullptr) return false;
        engine.commandStream =
            std::unique_ptr<CommandStream, void (*)(CommandStream*)>(stream, &DeleteCommandStream);
    }
    if (!engine.renderer) {
        EngineRenderer* renderer = EngineNew<EngineRenderer>(engine.dictionary);
        if (renderer == nullptr) return false;
        const VoiceDictionary& d = engine.dictionary;
        renderer->Init(d.SampleRateHz(), engine.sampleWidth == 8,
                       d.Encoding() == vsd::SampleEncoding::kMuLawSwapped,
                       d.DeemphasisCoefficient());
        engine.renderer =
            std::unique_ptr<WaveRenderer, void (*)(WaveRenderer*)>(renderer, &DeleteRenderer);
    }
    return true;
}

}  // namespace

int32_t VoiceEngineStart(VoiceEngine* engine, PhonemeSequence* sequence) {
    if (engine == nullptr || sequence == nullptr) return kVoiceBadArgument;
    // Clears the previous run first, so that after a failed start VoiceEngineRead finds nothing
    // pending and reports the end.
    engine->active = false;
    engine->pendingBytes = 0;
    engine->outputPosition = nullptr;
    engine->commandBytes = 0;
    try {
        if (!EnsureOutput(*engine)) return kVoiceFailure;
        engine->core.commandStream = engine->commandStream.get();
        // One copy of the settings serves both synthesis and rendering, so a level set from
        // another thread meanwhile does not affect this call.
        const auto settings = engine->parameters.Working();
        int32_t commandBytes = 0;
        const int32_t result = engine->core.Synthesize(settings[0], *sequence, &commandBytes);
        if (result != kVoiceOk) return result;
        if (commandBytes <= 0) return kVoiceFailure;
        engine->commandBytes = commandBytes;
        auto* renderer = static_cast<EngineRenderer*>(engine->renderer.get());
        uint32_t bytes = 0;
        if (!renderer->Begin(engine->commandStream->Data(), static_cast<size_t>(commandBytes),
                             &renderer->source, settings[EngineParameters::kLevelSetting], bytes)) {
            engine->commandBytes = 0;
            return kVoiceFailure;
        }
        // Begin has already produced the first `bytes` of output, which wait here for the first
        // read.
        engine->active = true;
        engine->outputPosition = renderer->Output();
        engine->pendingBytes = static_cast<int32_t>(bytes);
    } catch (const std::bad_alloc&) {
        engine->commandBytes = 0;
        return kVoiceFailure;
    }
    return kVoiceOk;
}

// Returns kVoiceMoreData while output may remain, 0 at the end, or an error. With 1000 bytes
// pending, a read of 400 copies 400 and leaves 600. A read that exactly empties the pending bytes
// of an active engine still returns kVoiceMoreData, and a later call finds the end.
int32_t VoiceEngineRead(VoiceEngine* engine, void* destination, int32_t byteCount,
                        int32_t* bytesWritten) {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (engine == nullptr || byteCount < 0 || (destination == nullptr && byteCount > 0)) {
        return kVoiceBadArgument;
    }
    auto* out = static_cast<uint8_t*>(destination);
    int32_t copied = 0;
    // Copies what fits and moves both sides on; byteCount shrinks to the room left in the
    // destination.
    auto handOut = [&] {
        const int32_t n = std::min(engine->pendingBytes, byteCount);
        if (n <= 0) return;
        std::memcpy(out + copied, engine->outputPosition, static_cast<size_t>(n));
        engine->outputPosition += n;
        engine->pendingBytes -= n;
        byteCount -= n;
        copied += n;
    };

    int32_t result = kVoiceMoreData;
    bool decided = false;
    if (engine->pendingBytes > 0) {
        handOut();
        if (engine->pendingBytes > 0) decided = true;
    }
    if (!decided && !engine->active) {
        result = 0;
        decided = true;
    }
    while (!decided && byteCount > 0) {
        // A stopped engine hands out what was rendered and renders no more.
        WaveRenderer* renderer = engine->renderer.get();
        // Pending bytes are zero whenever this point is reached, so RenderNext runs only after the
        // earlier output has been handed out.
        if (engine->commandBytes > 0 && renderer != nullptr && renderer->HasMore()) {
            uint32_t bytes = 0;
            bool ok;
            try {
                ok = renderer->RenderNext(bytes);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
            if (!ok) {
                // Ends the sequence, but bytes copied earlier in this call are still reported
                // through bytesWritten.
                engine->active = false;
                engine->pendingBytes = 0;
                result = kVoiceFailure;
                break;
            }
            engine->outputPosition = renderer->Output();
            engine->pendingBytes = static_cast<int32_t>(bytes);
        } else {
            engine->active = false;
        }
        handOut();
        if (engine->pendingBytes > 0) break;
        if (!engine->active) {
            result = 0;
            break;
        }
    }
    if (bytesWritten != nullptr) *bytesWritten = copied;
    return result;
}

int32_t VoiceEngineStop(VoiceEngine* engine) {
    if (engine == nullptr) return kVoiceBadArgument;
    // Leaves pending bytes and `active` alone. With 300 bytes pending, a following read of 1000
    // delivers those 300, finds no commands left, clears `active` and returns 0.
    engine->commandBytes = 0;
    return kVoiceOk;
}

}  // namespace tovi
