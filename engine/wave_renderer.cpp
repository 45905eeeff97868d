/*
 * Turns a command stream, and the stored samples it refers to, into encoded audio one block at a
 * time. Begin resets the state and renders the first block; RenderNext renders each later one.
 * Both work on a pair of units, the current one and its successor, because the way a unit ends
 * depends on what follows it. Mixed samples collect in a work buffer until Flush filters and
 * encodes them. If the start of a unit is written early, under its predecessor, its consumed and
 * emitted counts tell RenderNoise where to resume. The command bytes and sample source must
 * outlive the rendering.
 */
#include "engine/wave_renderer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/engine_output.h"

namespace tovi {
namespace {

// Single and repeated periods share one type and are told apart later by periodCount. An unlisted
// code becomes kNone, which rendering treats as the end of the stream.
int TypeOf(uint16_t code) {
    switch (code) {
        case kCommandSilence:
            return RenderUnit::kSilence;
        case kCommandBurst:
            return RenderUnit::kBurst;
        case kCommandUnvoiced:
            return RenderUnit::kUnvoiced;
        case kCommandPeriod:
        case kCommandPeriods:
            return RenderUnit::kPeriodic;
        default:
            return RenderUnit::kNone;
    }
}

bool IsNoise(const RenderUnit& u) {
    return u.type == RenderUnit::kBurst || u.type == RenderUnit::kUnvoiced;
}

// Writes the right half of `u` (from its centre, `count` samples, the last
// `taper.length` of them falling) into out[0 .. min(count, limit)).
void RightHalf(const RenderUnit& u, int count, const Taper& taper, int32_t* out, int limit) {
    const int L = taper.length;
    const int n = std::min(count, limit);
    // The fall is placed by count, not by limit, so when limit is smaller the fade is cut off
    // part-way and not squeezed. The caller must pass a count of at least the taper length, or the
    // weight index would start above 1.
    const int fallFrom = count - L;
    for (int j = 0; j < n; ++j) {
        int32_t x = u.At(u.first + j);
        out[j] = j >= fallFrom ? ApplyWeight(x, taper.w[j - fallFrom + 1]) : x;
    }
}

// Sample j (0 .. L−1) of the L samples of `u` before its centre, rising.
inline int32_t LeftRising(const RenderUnit& u, const Taper& taper, int j) {
    const int L = taper.length;
    // The weights are read backwards, as the mirror image of a fall: with L = 7, sample 0 takes
    // w[7] and sample 6 takes w[1].
    return ApplyWeight(u.At(u.first - L + j), taper.w[L - j]);
}

}  // namespace

void WaveRenderer::Init(uint32_t rateHz, bool muLaw, bool deEmphasis,
                        uint16_t deEmphasisCoefficient) {
    rateHz_ = rateHz;
    muLaw_ = muLaw;
    deEmphasis_ = deEmphasis;
    coefficient_ = deEmphasisCoefficient;
    crossFade_ = &CrossFadeTaper(rateHz);
}

bool WaveRenderer::Begin(const uint8_t* commands, size_t commandBytes, const SampleSource* source,
                         int level, uint32_t& outBytes) {
    outBytes = 0;
    // Looks the taper up here if Init has not set it, since RenderCrossFade dereferences the
    // pointer without a test.
    if (!crossFade_) crossFade_ = &CrossFadeTaper(rateHz_);
    // Flush recognises the first allocation by an empty output buffer, so the previous sequence's
    // buffer is dropped here.
    output_.clear();
    output_.shrink_to_fit();
    used_ = 0;
    pending_ = 0;
    deEmphasisState_ = 0;
    failed_ = false;
    levelGain_ = LevelGain(level);
    commands_ = commands;
    commandBytes_ = commands ? commandBytes : 0;
    readPos_ = 0;
    source_ = source;
    haveCurrent_ = false;
    current_.type = next_.type = RenderUnit::kNone;
    if (commandBytes_ == 0) return false;
    try {
        work_.resize(kWorkSamples);
        // A stream whose first command yields no unit counts as a failure, whereas the same thing
        // later on is the normal end.
        if (!ReadUnit(current_) || current_.type == RenderUnit::kNone) return false;
        if (current_.type != RenderUnit::kSilence && !LoadUnit(current_)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    haveCurrent_ = true;
    if (!RenderBlock()) return false;
    outBytes = static_cast<uint32_t>(used_);
    return true;
}

bool WaveRenderer::RenderNext(uint32_t& outBytes) {
    outBytes = 0;
    // Each block is written from the start of the output buffer again, so the caller must have
    // taken the previous block before this call.
    used_ = 0;
    if (!RenderBlock()) return false;
    outBytes = static_cast<uint32_t>(used_);
    return true;
}

bool WaveRenderer::RenderBlock() {
    try {
        // used_ grows only in Flush, and a unit is finished once begun, so a block may end well
        // past kBlockBytes. After the last unit the loop does not run, and RenderNext reports
        // success with 0 bytes.
        while (haveCurrent_ && used_ < kBlockBytes) {
            if (!ReadUnit(next_)) return false;
            if (next_.type != RenderUnit::kNone && next_.type != RenderUnit::kSilence &&
                !LoadUnit(next_)) {
                return false;
            }
            Render(current_, next_);
            // The successor becomes current together with its loaded samples and its consumed and
            // emitted counts. The old unit's storage is reused for the next read.
            std::swap(current_, next_);
            haveCurrent_ = current_.type != RenderUnit::kNone;
        }
        Flush();
    } catch (const std::bad_alloc&) {
        haveCurrent_ = false;
        return false;
    }
    return !failed_;
}

bool WaveRenderer::ReadUnit(RenderUnit& unit) {
    unit.type = RenderUnit::kNone;
    // Unit objects are reused after each swap, so the counts left by the previous unit must be
    // cleared or RenderNoise would resume at a wrong place.
    unit.consumed = unit.emitted = 0;
    unit.periodCount = 0;
    unit.periods = nullptr;
    unit.length = 0;
    unit.total = unit.first = unit.second = 0;
    unit.amplitude = 0;
    if (readPos_ >= commandBytes_) return true;
    Command cmd;
    size_t size = ReadCommand(commands_, commandBytes_, readPos_, cmd);
    if (size == 0) {
        // An unknown code ends the stream; the rest is ignored.
        readPos_ = commandBytes_;
        return true;
    }
    readPos_ += size;
    unit.type = TypeOf(cmd.code);
    if (unit.type == RenderUnit::kSilence) {
        unit.length = cmd.length;
        return true;
    }
    unit.amplitude = cmd.segment.amplitude;
    unit.offsetBytes = cmd.segment.offsetBytes;
    unit.first = cmd.segment.first;
    unit.second = cmd.segment.second;
    unit.total = unit.first + unit.second;
    unit.length = cmd.length;
    unit.periodCount = cmd.periodCount;
    unit.periods = cmd.periods;
    return true;
}

bool WaveRenderer::LoadUnit(RenderUnit& unit) {
    unit.samples.resize(static_cast<size_t>(unit.total));
    if (unit.total == 0) return true;
    raw_.resize(static_cast<size_t>(unit.total));
    // Offsets and sizes are in 16-bit terms, so 100 samples are requested as 200 bytes.
    if (!source_ || !source_->ReadSamples(unit.offsetBytes, static_cast<uint32_t>(unit.total) * 2,
                                          raw_.data())) {
        return false;
    }
    for (int i = 0; i < unit.total; ++i) {
        unit.samples[i] = ScaleSample(raw_[i], levelGain_, unit.amplitude);
    }
    return true;
}

void WaveRenderer::Render(RenderUnit& c, RenderUnit& n) {
    switch (c.type) {
        case RenderUnit::kSilence:
            RenderSilence(c, n);
            break;
        case RenderUnit::kPeriodic:
            if (c.periodCount <= 0) break;
            // This test comes before the one on periodCount, so a periodic unit ahead of a silence
            // is written as zeros for the length of its first period, however many it has.
            if (n.type == RenderUnit::kSilence) {
                EmitZeros(c.Period(0));
            } else if (c.periodCount > 1) {
                RenderCrossFade(c, n);
            } else if (n.type == RenderUnit::kPeriodic || n.type == RenderUnit::kNone) {
                // The last unit of all is rendered as a period that fades into
                // nothing, so the sequence keeps its full length.
                RenderPeriodToPeriodic(c, n);
            } else {
                RenderPeriodToNoise(c, n);
            }
            break;
        case RenderUnit::kBurst:
        case RenderUnit::kUnvoiced:
            if (n.type == RenderUnit::kPeriodic || IsNoise(n)) RenderNoise(c, n);
            break;
        default:
            break;
    }
}

void WaveRenderer::RenderSilence(RenderUnit& c, RenderUnit& n) {
    EmitZeros(c.length);
    if (n.type == RenderUnit::kBurst) {
        // The part of the burst before its centre follows the silence in full. It counts as both
        // consumed and emitted, so RenderNoise goes on from the centre and owes that much less.
        EmitRange(n, 0, n.first);
        n.consumed = n.emitted = n.first;
    }
}

// One voiced period followed by another periodic unit: C's right half
// fading out, N's left half fading in at the end of the period.
void WaveRenderer::RenderPeriodToPeriodic(RenderUnit& c, RenderUnit& n) {
    const int P = c.Period(0);
    const int v = std::min({P, c.second, n.first});
    const Taper& taper = TaperOf(ChooseTaperLength(v));
    const int L = taper.length;
    // At least L samples are asked for so that the whole fall has room; if the period is shorter
    // than that, RightHalf stops at P.
    const int R = std::max(L, std::min(P, c.second));
    int32_t* buf = Scratch(P);
    RightHalf(c, R, taper, buf, P);
    const int bStart = n.first >= L ? n.first - L : 0;
    const int E = n.first >= L ? L : n.first;
    for (int j = 0; j < E; ++j) {
        // N's centre is lined up with the end of this period, where N's own right half will start.
        // With P = 100, L = 20 and n.first = 60, samples 40 to 59 land on positions 80 to 99.
        const int pos = P - E + j;
        if (pos >= 0) buf[pos] += ApplyWeight(n.At(bStart + j), taper.w[L - j]);
    }
    Emit(buf, P);
}

// A segment repeated over several periods while it cross-fades into N.
void WaveRenderer::RenderCrossFade(RenderUnit& c, RenderUnit& n) {
    const Taper& T = *crossFade_;
    const int X = T.length;
    const int count = c.periodCount;
    // The position in the weight table is kept with 10 fractional bits. If X were 40 and count 6,
    // step would be 42 * 1024 / 6 = 7168 and the periods would use indexes 0, 7, 14, 21, 28 and
    // 35, with N's weight read from the opposite end.
    const int step = ((X + 2) * 1024) / count;
    const int V = std::min({c.first, c.second, n.first, n.second});
    int counter = 0;
    for (int k = 0; k < count; ++k) {
        const int Pk = c.Period(k);
        const int idx = counter >> 10;
        const int32_t wC = T.w[idx];
        const int32_t wN = T.w[X + 1 - idx];
        counter += step;
        const Taper& taper = TaperOf(ChooseTaperLength(std::min(Pk, V)));
        const int L = taper.length;
        const int RC = std::max(L, std::min(Pk, c.second));
        const int RN = std::max(L, std::min(Pk, n.second));
        int32_t* buf = Scratch(Pk);
        if (k == 0) {
            RightHalf(c, RC, taper, buf, Pk);
        } else {
            const int span = std::min(std::max(RC, RN), Pk);
            const int cFall = RC - L;
            const int nFall = RN - L;
            for (int j = 0; j < span; ++j) {
                int32_t cr = 0, nr = 0;
                if (j < RC) {
                    cr = c.At(c.first + j);
                    if (j >= cFall) cr = ApplyWeight(cr, taper.w[j - cFall + 1]);
                }
                if (j < RN) {
                    nr = n.At(n.first + j);
                    if (j >= nFall) nr = ApplyWeight(nr, taper.w[j - nFall + 1]);
                }
                // The products are taken in 64 bits so that they cannot overflow, and adding 512
                // before the shift by 10 rounds to the nearest value.
                buf[j] = static_cast<int32_t>(
                    (static_cast<int64_t>(nr) * wN + 512 + static_cast<int64_t>(cr) * wC) >> 10);
            }
        }
        // The left halves that lead into the next period.
        if (k < count - 1) {
            const int idx1 = counter >> 10;
            const int32_t wC1 = T.w[idx1];
            const int32_t wN1 = T.w[X + 1 - idx1];
            for (int j = 0; j < L; ++j) {
                const int pos = Pk - L + j;
                if (pos < 0) continue;
                const int64_t cl = LeftRising(c, taper, j);
                const int64_t nl = LeftRising(n, taper, j);
                buf[pos] += static_cast<int32_t>((nl * wN1 + 512 + cl * wC1) >> 10);
            }
        } else {
            for (int j = 0; j < L; ++j) {
                const int pos = Pk - L + j;
                if (pos >= 0) buf[pos] += LeftRising(n, taper, j);
            }
        }
        Emit(buf, Pk);
    }
}

// One voiced period followed by an unvoiced stretch or a burst: the noise
// starts inside the period, under C's fade-out.
void WaveRenderer::RenderPeriodToNoise(RenderUnit& c, RenderUnit& n) {
    const int P = c.Period(0);
    const int v = std::min({P, n.first, c.second});
    const Taper& taper = TaperOf(ChooseTaperLength(v));
    const int L = taper.length;
    const int R = std::max(L, std::min(P, c.second));
    // D is what remains of the period after C's right half, and noise alone has to fill it.
    const int D = P - R;
    int32_t* buf = Scratch(P);
    RightHalf(c, R, taper, buf, P);
    const bool burst = n.type == RenderUnit::kBurst;
    // The noise is long enough to start under C's fall and run to the period's end. With P = 100,
    // R = 70, L = 20 and D = 30, noise samples 0 to 19 are added at 50 to 69 and samples 20 to 49
    // fill 70 to 99.
    if (D + L < n.first) {
        for (int j = 0; j < L; ++j) {
            const int pos = R - L + j;
            if (pos >= 0 && pos < P) buf[pos] += ApplyWeight(n.At(j), taper.w[L - j]);
        }
        for (int pos = R; pos < P; ++pos) buf[pos] = n.At(L + pos - R);
        Emit(buf, P);
        // A burst is written up to its centre at once. In that example with n.first = 80, samples
        // 50 to 79 follow the period; emitted is 30, because only what lies outside the period
        // counts against the burst's own length.
        if (burst) {
            const int from = std::max(0, L + D);
            EmitRange(n, from, n.first - from);
            n.consumed = n.first;
            n.emitted = n.first - L - D;
        } else {
            n.consumed = L + D;
        }
    } else {
        // Here the noise before the centre is short, so it is shifted to end exactly with the
        // period. Past its first L samples it overwrites the buffer, which loses nothing because
        // those positions lie at or beyond R, where C has already ended.
        const int base = P - n.first;
        for (int j = 0; j < L && j < n.first; ++j) {
            const int pos = base + j;
            if (pos >= 0 && pos < P) buf[pos] += ApplyWeight(n.At(j), taper.w[L - j]);
        }
        for (int i = L; i < n.first; ++i) {
            const int pos = base + i;
            if (pos >= 0 && pos < P) buf[pos] = n.At(i);
        }
        Emit(buf, P);
        if (burst) {
            n.emitted = 0;
            n.consumed = n.first;
        } else {
            n.consumed = L + D;
        }
    }
}

// An unvoiced stretch or burst, fitted to its output length by copying,
// splicing out its middle or looping it, then joined to N.
void WaveRenderer::RenderNoise(RenderUnit& c, RenderUnit& n) {
    const Taper& taper = TaperOf(7);
    const int L = taper.length;
    // T is the output still owed. A burst has already delivered its emitted samples, so they are
    // taken off.
    int T = c.length - (c.type == RenderUnit::kBurst ? c.emitted : 0);
    // A is the stored stretch left after what was consumed, less L samples kept for the join into
    // N; T gives up the same L on the next line.
    const int A = std::max(0, c.total - c.consumed - L);
    T = std::max(0, T - L);
    const int pos = c.consumed;
    auto fall = [&](int i, int j) { return ApplyWeight(c.At(i), taper.w[j + 1]); };
    auto rise = [&](int i, int j) { return ApplyWeight(c.At(i), taper.w[L - j]); };
    int32_t join[kMaxTaperLength];

    if (T < L || T == A) {
        EmitRange(c, pos, T);
    } else if (T >= 2 * A - L) {
        // Lengthen by looping the stretch.
        const int U = std::max(A - L, 0);
        EmitRange(c, pos, U);
        int remaining = T - U;
        const int loopFrom = c.total - 2 * L - 1;
        // The loop seam fades the end of the stretch out while its beginning fades in. It is held
        // in a local array because EmitRange may overwrite the scratch buffer.
        for (int j = 0; j < L; ++j) join[j] = fall(loopFrom + j, j) + rise(pos + j, j);
        const int M = std::max(A - 2 * L, 0);
        // With A = 100, L = 7 and T = 400, the first copy writes 93 and leaves 307. Three passes
        // of 7 + 86 samples reduce that to 28, which the closing piece supplies.
        while (remaining > A) {
            const int j = std::min(L, remaining);
            Emit(join, j);
            remaining -= j;
            const int m = std::min(M, remaining);
            EmitRange(c, pos + L, m);
            remaining -= m;
        }
        const int r = remaining;
        // The closing piece is counted back from the end of the segment, so that it runs straight
        // on into the samples the final join fades out.
        const int tail = c.total - r - L - 1;
        int32_t last[kMaxTaperLength];
        const int j = std::min(L, r);
        for (int i = 0; i < j; ++i) last[i] = fall(loopFrom + i, i) + rise(tail + i, i);
        Emit(last, j);
        if (r > L) EmitRange(c, tail + L, r - L);
    } else {
        // Shorten by splicing out the middle.
        const int h1 = std::max((T - L) / 2, 0);
        // The pieces add up to h1 + L + h2 = T. With nothing consumed, A = 100, L = 7 and T = 50,
        // samples 0 to 20 are copied, 21 to 27 fade into 70 to 76, and 77 to 98 follow. If T lies
        // between A and 2 * A - L, the two parts overlap and the middle is heard twice, so the
        // same code also lengthens.
        const int h2 = T - L - h1;
        EmitRange(c, pos, h1);
        const int endPart = c.total - (h2 + 2 * L + 1);
        for (int j = 0; j < L; ++j) join[j] = fall(pos + h1 + j, j) + rise(endPart + j, j);
        Emit(join, L);
        EmitRange(c, endPart + L, h2);
    }

    // The transition into N.
    for (int j = 0; j < L; ++j) {
        int32_t x = fall(c.total - L - 1 + j, j);
        if (n.type == RenderUnit::kPeriodic) {
            x += ApplyWeight(n.At(n.first - L - 1 + j), taper.w[L - j]);
        } else {
            x += ApplyWeight(n.At(j), taper.w[L - j]);
        }
        join[j] = x;
    }
    Emit(join, L);
    if (n.type == RenderUnit::kUnvoiced) {
        // N's first L samples were used up in the join, so its own rendering must start after
        // them.
        n.consumed = L;
    } else if (n.type == RenderUnit::kBurst) {
        EmitRange(n, L, n.first - L);
        n.consumed = n.first;
        // The L samples of the join were paid for out of C's length, so only those written after
        // it count against the burst.
        n.emitted = n.first - L;
    }
}

// There is one shared buffer, zeroed on each call and possibly moved when it grows. An earlier
// result must be emitted before anything calls this again, EmitRange included.
int32_t* WaveRenderer::Scratch(int count) {
    if (count < 0) count = 0;
    if (scratch_.size() < static_cast<size_t>(count)) scratch_.resize(static_cast<size_t>(count));
    std::fill_n(scratch_.data(), count, 0);
    return scratch_.data();
}

void WaveRenderer::Emit(const int32_t* samples, int count) {
    while (count > 0) {
        const int piece = std::min(count, kSilencePiece);
        // After a flush the piece has the whole work buffer to itself, so kSilencePiece must stay
        // below kWorkSamples.
        if (pending_ + piece > kWorkSamples - 1) Flush();
        std::memcpy(work_.data() + pending_, samples, sizeof(int32_t) * piece);
        pending_ += piece;
        samples += piece;
        count -= piece;
    }
}

void WaveRenderer::EmitZeros(int count) {
    while (count > 0) {
        const int piece = std::min(count, kSilencePiece);
        if (pending_ + piece > kWorkSamples - 1) Flush();
        std::fill_n(work_.data() + pending_, piece, 0);
        pending_ += piece;
        count -= piece;
    }
}

void WaveRenderer::EmitRange(const RenderUnit& u, int from, int count) {
    if (count <= 0) return;
    if (from >= 0 && from + count <= u.total) {
        Emit(u.samples.data() + from, count);
        return;
    }
    // Partly outside the segment: what lies outside is silence.
    int32_t* buf = Scratch(count);
    // This relies on At giving zero for an index outside the segment, so the requested count is
    // written in full and timing is kept.
    for (int i = 0; i < count; ++i) buf[i] = u.At(from + i);
    Emit(buf, count);
}

void WaveRenderer::Flush() {
    if (pending_ == 0) return;
    // The filter state carries over from one flush to the next, so the places where the work
    // buffer happens to be emptied do not break the signal. Each sample must pass through here
    // just once and in order.
    if (deEmphasis_) DeEmphasize(work_.data(), pending_, coefficient_, deEmphasisState_);
    const size_t bytes = pending_ * BytesPerSample(muLaw_);
    const size_t needed = used_ + bytes;
    if (needed > output_.size()) {
        // The first allocation takes the usual size, later ones exactly
        // what is missing.
        output_.resize(output_.empty() ? std::max(kInitialOutputBytes, needed) : needed);
    }
    // The resize above may move the buffer, so the write position is worked out from data() only
    // now.
    EncodeSamples(work_.data(), pending_, muLaw_, output_.data() + used_);
    used_ = needed;
    pending_ = 0;
}

}  // namespace tovi
