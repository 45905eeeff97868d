// Turns the command stream of one sequence into PCM by pitch-synchronous
// overlap-add of recorded segments with raised-cosine tapers.
//
// Rendering goes block by block: Begin renders the first block, RenderNext
// each following one; a block ends once the output holds at least
// kBlockBytes (or the commands run out). Output() stays valid until the
// next Begin or RenderNext.
//
// Owned by the engine and used by the one thread that starts and reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/allocation.h"
#include "engine/command_stream.h"
#include "engine/tapers.h"

namespace tovi {

// Where the renderer reads recorded samples: `byteCount / 2` signed 16-bit
// samples from sample `byteOffset / 2` of the wave data. False when the
// range lies outside the data.
class SampleSource {
  public:
    virtual ~SampleSource() = default;
    virtual bool ReadSamples(uint32_t byteOffset, uint32_t byteCount, int16_t* dest) const = 0;
};

// One command being rendered, with its segment loaded (after the gains).
struct RenderUnit {
    enum Type { kNone = 0, kSilence = 1, kBurst = 2, kUnvoiced = 3, kPeriodic = 4 };

    int type = kNone;
    int amplitude = 0;                 // Q10
    uint32_t offsetBytes = 0;          // segment start in the wave data
    int first = 0;                     // samples before the centre
    int second = 0;                    // samples from the centre on
    int total = 0;                     // first + second
    int length = 0;                    // output samples of silence, burst, unvoiced
    int periodCount = 0;               // output periods of a periodic unit
    const uint8_t* periods = nullptr;  // in the command stream; u16 each
    int consumed = 0;                  // burst/unvoiced: samples already used from the start
    int emitted = 0;                   // burst: samples already output
    EngineVector<int32_t> samples;     // `total` of them

    // Sample i of the segment; 0 outside it, so every join reads safely
    // however short the segment.
    int32_t At(int i) const { return (i >= 0 && i < total) ? samples[i] : 0; }
    int Period(int k) const { return periods[2 * k] | (periods[2 * k + 1] << 8); }
};

class WaveRenderer {
  public:
    static constexpr size_t kBlockBytes = 0x2C000;          // 180224
    static constexpr size_t kInitialOutputBytes = 0x3C000;  // 245760
    static constexpr size_t kWorkSamples = 16384;
    static constexpr int kSilencePiece = 8192;

    // Output format, fixed when the engine opens: `rateHz` picks the
    // cross-fade taper; de-emphasis applies to pre-emphasised voices.
    void Init(uint32_t rateHz, bool muLaw, bool deEmphasis, uint16_t deEmphasisCoefficient);

    // Starts rendering `commandBytes` bytes of commands (not copied: they must
    // outlive the rendering) at volume `level`, reading samples from
    // `source`, and renders the first block. False when the stream is empty,
    // its first command is unknown, or rendering fails (samples outside the
    // wave data, memory exhausted).
    bool Begin(const uint8_t* commands, size_t commandBytes, const SampleSource* source, int level,
               uint32_t& outBytes);
    // True while something remains to render.
    bool HasMore() const { return haveCurrent_; }
    // Renders the next block into a fresh output (the previous bytes are
    // gone). False when rendering fails.
    bool RenderNext(uint32_t& outBytes);

    const uint8_t* Output() const { return output_.data(); }
    size_t OutputBytes() const { return used_; }
    size_t OutputCapacity() const { return output_.size(); }
    uint32_t CommandsRead() const { return static_cast<uint32_t>(readPos_); }
    uint32_t CommandsTotal() const { return static_cast<uint32_t>(commandBytes_); }

  private:
    bool RenderBlock();
    bool ReadUnit(RenderUnit& unit);
    bool LoadUnit(RenderUnit& unit);
    void Render(RenderUnit& c, RenderUnit& n);

    // The cases, by the current unit's type and the next unit's.
    void RenderSilence(RenderUnit& c, RenderUnit& n);
    void RenderPeriodToPeriodic(RenderUnit& c, RenderUnit& n);
    void RenderCrossFade(RenderUnit& c, RenderUnit& n);
    void RenderPeriodToNoise(RenderUnit& c, RenderUnit& n);
    void RenderNoise(RenderUnit& c, RenderUnit& n);

    // Appends to the work area, running the output stage whenever it fills.
    void Emit(const int32_t* samples, int count);
    void EmitZeros(int count);
    void EmitRange(const RenderUnit& u, int from, int count);
    void Flush();

    // A scratch period of `count` zeroed samples.
    int32_t* Scratch(int count);

    // Format, fixed at Init.
    uint32_t rateHz_ = 16000;
    bool muLaw_ = false;
    bool deEmphasis_ = false;
    uint16_t coefficient_ = 0;
    const Taper* crossFade_ = nullptr;

    // The sequence being rendered.
    const uint8_t* commands_ = nullptr;
    size_t commandBytes_ = 0;
    size_t readPos_ = 0;
    const SampleSource* source_ = nullptr;
    int32_t levelGain_ = 0;
    int32_t deEmphasisState_ = 0;
    bool failed_ = false;

    RenderUnit current_;
    RenderUnit next_;
    bool haveCurrent_ = false;

    EngineVector<int32_t> work_;  // kWorkSamples
    size_t pending_ = 0;
    EngineVector<uint8_t> output_;
    size_t used_ = 0;
    EngineVector<int32_t> scratch_;
    EngineVector<int16_t> raw_;
};

}  // namespace tovi
