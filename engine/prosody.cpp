/*
 * Turns phonemes and their chosen recordings into a stream of period, unvoiced, burst and silence
 * commands. SynthesisCore::GenerateCommands lays its records out as a plain view and runs a
 * ProsodyGenerator over it, which emits silence, one unit or two joined units per phoneme. Pitch
 * is looked up by outputTime_, so the clock has to move in step with the commands written. Each
 * emitter returns the length it wrote, and the difference from the length asked for is carried
 * into the next phoneme. A refused command or a failed allocation ends in -1.
 */
#include "engine/prosody.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/dictionary_format.h"
#include "engine/synthesis_core.h"

namespace tovi {
namespace {

// Lengths and amplitudes are stored in 16 unsigned bits, so they are limited to this; longer
// silences are split.
constexpr int kMaxCommandLength = 65535;

// A mark spans `first` samples up to its centre and `second` after it: start 100, first 40, second
// 50 puts the centre at 140 and the end at 190.
int Centre(const PitchMark& m) {
    return m.start + m.first;
}
int End(const PitchMark& m) {
    return m.start + m.first + m.second;
}

// Gain in Q10: 1.0 becomes 1024. The negated test also sends NaN to 0, since converting NaN to an
// integer is undefined.
uint16_t Amplitude(float gain) {
    const double a = static_cast<double>(gain) * 1024.0;
    if (!(a > 0)) return 0;
    return a >= kMaxCommandLength ? kMaxCommandLength : static_cast<uint16_t>(a);
}

// Without the limits the cast would wrap, turning 65536 into 0.
uint16_t ClampLength(int64_t n) {
    return static_cast<uint16_t>(n < 0 ? 0 : (n > kMaxCommandLength ? kMaxCommandLength : n));
}

// The last letter of the marks that is not "W", or 'W' when all are.
char KindOf(const PitchMark* marks, int count) {
    char kind = 'W';
    for (int i = 0; i < count; ++i) {
        if (marks[i].letter != 'W') kind = marks[i].letter;
    }
    return kind;
}

int FirstOf(const PitchMark* marks, int count, char letter) {
    for (int i = 0; i < count; ++i) {
        if (marks[i].letter == letter) return i;
    }
    return -1;
}

// Phonemes before which a closure is silent rather than voiced.
bool SilencesClosure(int id) {
    return IsVowel(id) || id == kPhN || (id >= kPhKY && id <= kPhPY) || (id >= kPhCH && id <= kPhP);
}

}  // namespace

// The pitch array is not copied, so it must outlive the generator; null counts as no frames.
// PeriodAt divides by samplesPerFrame_, hence its minimum of 1.
ProsodyGenerator::ProsodyGenerator(CommandStream& stream, uint32_t rateHz, const int32_t* pitch,
                                   int frameCount)
    : stream_(stream),
      rateHz_(rateHz),
      pitch_(pitch),
      frameCount_(pitch ? frameCount : 0),
      samplesPerFrame_(std::max(1, static_cast<int>(rateHz * 8 * 0.001))) {}

// Period in samples at output time `t`, or 0 where there is no pitch. Beyond the last frame the
// last pitch holds, so output that overruns the sequence keeps its note.
int ProsodyGenerator::PeriodAt(int64_t t) const {
    if (frameCount_ <= 0 || t < 0) return 0;
    const int64_t frame = std::min<int64_t>(t / samplesPerFrame_, frameCount_ - 1);
    const int32_t hz = pitch_[frame];
    if (hz <= 0) return 0;
    // The nearest whole sample: cut down, a high note's periods ran sharp
    // by up to a sample each.
    const int64_t rate = rateHz_;
    // At 16000 Hz, a pitch of 450 gives 32450 / 900 = 36, where cutting 35.56 down would give 35.
    return static_cast<int>(
        std::min<int64_t>((2 * rate + hz) / (2 * int64_t{hz}), kMaxCommandLength));
}

// Lists whole periods covering about `target` samples, with the counter value at which each
// starts, and moves the counter and outputTime_ together. At least one period comes back even for
// a target of 0 or less, so callers can rely on a last one; it has length 0 where there is no
// pitch.
int ProsodyGenerator::Periods(int target, int& counter, EngineVector<int>& periods,
                              EngineVector<int>& positions) {
    periods.clear();
    positions.clear();
    if (target > 0) {
        int64_t sum = 0;
        for (;;) {
            const int p = PeriodAt(outputTime_);
            if (p == 0) break;
            const int64_t before = std::llabs(target - sum);
            periods.push_back(p);
            positions.push_back(counter);
            outputTime_ += p;
            counter += p;
            sum += p;
            if (sum >= target) {
                // The overshooting period is taken back if stopping before it was nearer: with
                // periods of 40, a target of 90 ends at 80, not 120. At a target of 100 both miss
                // by 20 and the longer sum stays. A lone period is kept.
                if (std::llabs(target - sum) > before && periods.size() >= 2) {
                    periods.pop_back();
                    positions.pop_back();
                    outputTime_ -= p;
                    counter -= p;
                }
                break;
            }
        }
        if (!periods.empty()) return static_cast<int>(periods.size());
    }
    const int p = PeriodAt(outputTime_);
    periods.push_back(p);
    positions.push_back(counter);
    outputTime_ += p;
    counter += p;
    return 1;
}

// Positions start again at 0, so they count from the first mark of the range EmitJoined passes to
// ChooseMark.
int ProsodyGenerator::PeriodsFromZero(int target, EngineVector<int>& periods,
                                      EngineVector<int>& positions) {
    int counter = 0;
    return Periods(target, counter, periods, positions);
}

// Writes one mark as a command lasting `outputLength` samples; moving outputTime_ is left to the
// caller. EmitJoined uses `halved` and `fromCentre` to take part of an unvoiced mark or burst from
// each of two units.
void ProsodyGenerator::AddMark(const PitchMark& mark, uint16_t amplitude, int outputLength,
                               bool halved, bool fromCentre) {
    SegmentFields segment;
    segment.amplitude = amplitude;
    const int start = fromCentre ? Centre(mark) : mark.start;
    // Two bytes per sample: start 500 is offset 1000. A negative start would wrap to a huge
    // unsigned offset, so it becomes 0.
    segment.offsetBytes = static_cast<uint32_t>(std::max(start, 0)) * 2;
    const int first = std::max<int>(mark.first, 0);
    const int second = std::max<int>(mark.second, 0);
    segment.first = static_cast<uint16_t>(halved ? first / 2 : first);
    segment.second = static_cast<uint16_t>(halved ? second / 2 : second);
    CommandCode code = kCommandPeriod;
    if (mark.letter == 'S') code = kCommandUnvoiced;
    if (mark.letter == 'P') code = kCommandBurst;
    if (!stream_.AddSegment(code, segment, ClampLength(outputLength))) Fail();
}

// Refers to no recorded mark: only the two lengths are set and the other fields keep their
// defaults. The caller moves outputTime_.
void ProsodyGenerator::AddZeroPeriod(int length) {
    SegmentFields segment;
    segment.first = 160;
    segment.second = 160;
    if (!stream_.AddSegment(kCommandPeriod, segment, ClampLength(length))) Fail();
}

// 70000 samples become commands of 65535 and 4465. A length of 0 or less adds nothing, and the
// caller moves outputTime_.
void ProsodyGenerator::AddSilence(int length) {
    while (length > 0) {
        const int piece = std::min(length, kMaxCommandLength);
        if (!stream_.AddSilence(static_cast<uint16_t>(piece))) {
            Fail();
            return;
        }
        length -= piece;
    }
}

// Starts a command and leaves it open after its first period, so that AddItem can append further
// periods, each given only by its length, until ClosePeriods.
void ProsodyGenerator::OpenPeriods(const PitchMark& mark, uint16_t amplitude, int firstPeriod) {
    SegmentFields segment;
    segment.amplitude = amplitude;
    segment.offsetBytes = static_cast<uint32_t>(std::max(mark.start, 0)) * 2;
    segment.first = static_cast<uint16_t>(std::max<int>(mark.first, 0));
    segment.second = static_cast<uint16_t>(std::max<int>(mark.second, 0));
    if (!stream_.OpenPeriods(segment, ClampLength(firstPeriod))) Fail();
}

void ProsodyGenerator::AddItem(int period) {
    if (!stream_.AddPeriodItem(ClampLength(period))) Fail();
}

// Finds the mark in [i, j) whose start lies nearest to output position `x` mapped back to the
// recording by the stretch `m`, which must not be 0. With marks starting at 0, 100 and 200, x =
// 300 and m = 2 aim at 150; on such a tie the earlier mark, 100, wins.
int ProsodyGenerator::ChooseMark(const PitchMark* marks, int i, int j, int x, double m) {
    const int64_t target = marks[i].start + static_cast<int64_t>(x / m + 0.5);
    int best = i;
    int64_t bestDistance = std::llabs(marks[i].start - target);
    for (int q = i + 1; q < j; ++q) {
        const int64_t d = std::llabs(marks[q].start - target);
        if (d < bestDistance) {
            best = q;
            bestDistance = d;
        }
    }
    return best;
}

// Leaves outputTime_ alone, so the next phoneme still reads its pitch from the start. The returned
// length puts the caller's balance below zero and is taken off that phoneme.
int ProsodyGenerator::EmitLeadPeriod() {
    const int p = PeriodAt(outputTime_);
    AddZeroPeriod(p);
    return p;
}

// Writes a pause as zero periods around a silence, in rounds of at most 65535 samples. May return
// more than `a`; for 0 or less it writes nothing.
int ProsodyGenerator::EmitSilence(int a) {
    int total = 0;
    while (total < a) {
        int b = std::min(kMaxCommandLength, a - total);
        const int f = PeriodAt(outputTime_);
        const int h = PeriodAt(outputTime_ + b);
        int l = b - 2 * h - f;
        // With f = h = 100, a pause of 1000 becomes 100, 800 of silence and 100. A pause of 200 is
        // too short for this and grows to 300, which the caller recovers from what follows.
        if (l < 0) {
            l = 0;
            b = 2 * h + f;
        }
        AddZeroPeriod(f);
        AddSilence(l + h);
        AddZeroPeriod(h);
        outputTime_ += b;
        total += b;
    }
    return total;
}

// Plays one unit stretched to about `a` samples and returns the length written, or -1 on failure.
// With nothing to play it returns 0, which leaves the phoneme's time to the next one. Runs of 'W'
// marks are rebuilt period by period at the wanted pitch, while the other letters are emitted mark
// by mark.
int ProsodyGenerator::EmitUnit(int a, const PitchMark* marks, int count, float gain,
                               bool startsJoined, bool endsJoined, bool nextStartsJoined) {
    if (count <= 0 || marks == nullptr) return 0;
    if (count == 1 && marks[0].letter == 'Q') return 0;

    // Source length: the recorded span the phoneme is stretched from.
    int spanStart = 0;
    // An opening closure contributes its length here, and the span below then starts at the mark
    // after it. Index 1 exists because a lone 'Q' has already returned.
    int64_t g = 0;
    if (marks[0].letter == 'Q') {
        g = marks[0].first + marks[0].second;
        spanStart = 1;
    } else {
        for (int i = 1; i < count; ++i) {
            if (marks[i].letter == 'Q') {
                // A closure has no start of its own: it begins where the mark
                // before it ends, so it adds its own length.
                g = marks[i].first + marks[i].second;
                break;
            }
        }
    }
    const PitchMark& last = marks[count - 1];
    // A voiced last mark counts only up to its centre, as in the length of a voiced run below;
    // other marks count to their end.
    g += (last.letter == 'W' ? Centre(last) : End(last)) - marks[spanStart].start;
    // 1500 samples wanted from 1000 recorded give 1.5. ChooseMark divides by this, so it must stay
    // above 0; an empty span plays unstretched.
    const double m = g > 0 ? std::max(static_cast<double>(a) / static_cast<double>(g), 0.1) : 1.0;
    const uint16_t amplitude = Amplitude(gain);
    const int ms10 = static_cast<int>(rateHz_ * 10 / 1000);
    const int ms20 = static_cast<int>(rateHz_ * 20 / 1000);

    // A voiced join with the previous phoneme continues the command it left
    // open; without one there is nothing to continue.
    const bool joinIn = startsJoined && stream_.IsOpen();
    int counter = 0;
    int64_t total = 0;
    EngineVector<int>& periods = periods_;
    EngineVector<int>& positions = positions_;

    for (int k = 0; k < count && !failed_;) {
        const PitchMark& mark = marks[k];
        if (mark.letter == 'W') {
            int j = k;
            while (j < count && marks[j].letter == 'W') ++j;
            // Output length of the voiced run, measured to the centre of its last mark.
            const int t =
                static_cast<int>((marks[j - 1].start + marks[j - 1].first - marks[k].start) * m);
            int u = t;
            int v = 0;
            if (joinIn && k == 0) {
                // Up to 20 ms go to the join, but at least 10 ms stay with this unit's own marks.
                // At 16000 Hz, t = 1000 splits into v = 320 and u = 680, and t = 400 into 240 and
                // 160. Below 10 ms nothing is given to the join.
                if (t >= ms10) {
                    v = ms20;
                    if (t < ms10 + v) {
                        v = t - ms10;
                        u = ms10;
                    } else {
                        u = t - v;
                    }
                }
                if (v > 0) {
                    // These periods extend the command the previous phoneme opened. They also
                    // advance the counter, so the marks chosen afterwards continue from behind the
                    // join.
                    Periods(v, counter, periods, positions);
                    for (int p : periods) {
                        AddItem(p);
                        total += p;
                    }
                }
                // Needed even when no item was added: from here on this unit writes commands of
                // its own.
                stream_.ClosePeriods();
            }
            const bool joinOut = endsJoined && j == count;
            if (joinOut) {
                v = 0;
                // The same split at the end of the run, on what the incoming join left over: u =
                // 680 becomes 360 for the marks and 320 for the outgoing join.
                if (u >= ms10) {
                    v = ms20;
                    if (u < ms10 + v) {
                        v = u - ms10;
                        u = ms10;
                    } else {
                        u = u - v;
                    }
                }
            }
            const int n = Periods(u, counter, periods, positions);
            for (int q = 0; q < n; ++q) {
                const PitchMark& chosen = marks[ChooseMark(marks, k, j, positions[q], m)];
                // The last period of the body opens the command that the join's periods are
                // appended to.
                if (joinOut && q == n - 1) {
                    OpenPeriods(chosen, amplitude, periods[q]);
                } else {
                    AddMark(chosen, amplitude, periods[q]);
                }
                total += periods[q];
            }
            if (joinOut) {
                // Yields one period even when v is 0.
                const int nv = Periods(v, counter, periods, positions);
                for (int q = 0; q < nv; ++q) {
                    // If the next phoneme joins in, the command stays open for it to continue.
                    // Otherwise it is closed before the last period, which becomes a zero period.
                    if (nextStartsJoined || q < nv - 1) {
                        AddItem(periods[q]);
                    } else {
                        stream_.ClosePeriods();
                        AddZeroPeriod(periods[q]);
                    }
                    total += periods[q];
                }
            }
            k = j;
        } else if (mark.letter == 'S') {
            // The whole mark is stretched evenly: 400 recorded samples at m = 1.5 last 600.
            const int out = ClampLength(static_cast<int64_t>((mark.first + mark.second) * m));
            AddMark(mark, amplitude, out);
            outputTime_ += out;
            counter += out;
            total += out;
            ++k;
        } else if (mark.letter == 'Q') {
            // A closure and its burst are timed together, so a closure without a burst right after
            // it fails the whole generation.
            if (k + 1 >= count || marks[k + 1].letter != 'P') return -1;
            const PitchMark& burst = marks[k + 1];
            const int A = PeriodAt(outputTime_);
            AddZeroPeriod(A);
            outputTime_ += A;
            int B = burst.first + burst.second;
            int C = static_cast<int>((B + mark.first + mark.second) * m - A);
            // The burst keeps its recorded length while the silence can take up the rest. With
            // closure 600, burst 200, A = 100 and m = 1, C = 700 splits into silence 500 and burst
            // 200. At m = 0.25, C = 100 leaves 10 of silence and 90 of burst.
            if (B + 10 < C) {
                C -= B;
            } else {
                B = C - 10;
                C = 10;
            }
            // The burst always runs at least 15 samples past its centre, even if the phoneme then
            // exceeds its share; the total reports the excess.
            B = ClampLength(std::max(B, burst.first + 15));
            AddSilence(C);
            outputTime_ += C;
            AddMark(burst, amplitude, B);
            outputTime_ += B;
            total += A + C + B;
            // Steps over the burst too, so the branch below sees only bursts without a closure
            // directly before them.
            k += 2;
        } else if (mark.letter == 'P') {
            const int A = mark.first + mark.second;
            int L;
            // After voiced marks the burst gives up one period of its length and is never
            // stretched, but it still reaches 15 samples past its centre.
            if (k > 0 && marks[k - 1].letter == 'W') {
                const int Cp = PeriodAt(outputTime_);
                L = m > 1 ? A - Cp : static_cast<int>(A * m - Cp);
                L = std::max(L, mark.first + 15);
            } else {
                L = static_cast<int>(A * m);
                // Extra time goes into silence before the burst rather than into the burst: 200
                // samples at m = 1.5 give 100 of silence, then 200.
                if (L > A) {
                    AddSilence(L - A);
                    outputTime_ += L - A;
                    total += L - A;
                    L = A;
                }
            }
            L = ClampLength(L);
            AddMark(mark, amplitude, L);
            outputTime_ += L;
            total += L;
            ++k;
        } else {
            ++k;  // a letter no recording holds
        }
    }
    if (failed_) return -1;
    return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

// Builds one phoneme from the first part of unit A and the last part of unit B, sharing out `a`
// between them. When one unit has no marks, the other plays the whole phoneme without joins.
int ProsodyGenerator::EmitJoined(int a, const PitchMark* marksA, int countA,
                                 const PitchMark* marksB, int countB, float gainA, float gainB) {
    if (countB <= 0 || marksB == nullptr)
        return EmitUnit(a, marksA, countA, gainA, false, false, false);
    if (countA <= 0 || marksA == nullptr)
        return EmitUnit(a, marksB, countB, gainB, false, false, false);

    // Where each half is cut, and what kind of sound it is.
    char kindA = KindOf(marksA, countA);
    // Voiced units are cut in the middle: of 7 marks, A plays 0 to 3 and B plays 3 to 6. The
    // branches below move the cut to the unvoiced mark or burst where there is one.
    int splitA = (countA - 1) / 2;
    if (kindA == 'S') {
        splitA = FirstOf(marksA, countA, 'S');
    } else if (kindA == 'P') {
        splitA = FirstOf(marksA, countA, 'P');
        // Marks ahead of the burst stand in for A's half, which is then handled as voiced. Only a
        // burst at index 0 is played from A.
        if (splitA != 0) {
            --splitA;
            kindA = 'W';
        }
    } else {
        kindA = 'W';
    }
    char kindB = KindOf(marksB, countB);
    int splitB = (countB - 1) / 2;
    if (kindB == 'S' || kindB == 'P') {
        splitB = FirstOf(marksB, countB, kindB);
    } else {
        kindB = 'W';
    }

    const int e = splitB;
    const int z = countB - 1;
    // Recorded length of each half, used to share out the time. For B's unvoiced mark it counts
    // from the centre, where that half starts reading.
    int64_t tA = Centre(marksA[splitA]) - marksA[0].start;
    int64_t oB;
    if (kindB == 'W') {
        oB = Centre(marksB[z]) - marksB[e].start;
    } else if (kindB == 'S') {
        oB = e == z ? marksB[z].second : Centre(marksB[z]) - Centre(marksB[e]);
    } else {
        oB = e == z ? marksB[z].first + marksB[z].second
                    : (marksB[z].letter == 'P' ? End(marksB[z]) - Centre(marksB[e])
                                               : Centre(marksB[z]) - Centre(marksB[e]));
    }
    // Degenerate recordings still divide the phoneme somewhere.
    tA = std::max<int64_t>(tA, 1);
    oB = std::max<int64_t>(oB, 1);

    int64_t f = 0, gA, hB;
    if (kindA == 'W' && kindB == 'W') {
        f = rateHz_ * 20 / 1000;
        // Two voiced halves are bridged by at least 20 ms. At 16000 Hz with tA = oB = 1000, a =
        // 3000 keeps both at 1000 and the bridge grows to 1000. With a = 1500 the bridge stays at
        // 320 and each half gets 590.
        if (oB + f + tA < a) {
            gA = tA;
            hB = oB;
            f = a - oB - tA;
        } else {
            gA = (a - f) * tA / (tA + oB);
            hB = a - gA - f;
        }
    } else {
        // Without two voiced halves there is no bridge, and the time is divided in proportion to
        // the recorded lengths.
        gA = a * tA / (tA + oB);
        hB = a - gA;
    }

    EngineVector<int>& periods = periods_;
    EngineVector<int>& positions = positions_;
    int64_t total = 0;
    // Plays marks [from, to) over `target` samples. It refills the shared period lists, so nothing
    // read from them earlier may be used after a call. A target of 0 or less still plays one
    // period.
    auto periodsOver = [&](const PitchMark* marks, int from, int to, int64_t target, double scale,
                           uint16_t amplitude, bool openLast) {
        const int n = PeriodsFromZero(static_cast<int>(target), periods, positions);
        for (int q = 0; q < n; ++q) {
            const PitchMark& chosen = marks[ChooseMark(marks, from, to, positions[q], scale)];
            if (openLast && q == n - 1) {
                OpenPeriods(chosen, amplitude, periods[q]);
            } else {
                AddMark(chosen, amplitude, periods[q]);
            }
            total += periods[q];
        }
    };
    // Unlike AddMark, this also moves the clock and the total.
    auto single = [&](const PitchMark& mark, uint16_t amplitude, int64_t out, bool halved,
                      bool fromCentre) {
        const int length = ClampLength(out);
        AddMark(mark, amplitude, length, halved, fromCentre);
        outputTime_ += length;
        total += length;
    };

    // First half.
    const uint16_t ampA = Amplitude(gainA);
    const double sA = std::max(static_cast<double>(gA) / static_cast<double>(tA), 0.1);
    if (kindA == 'W') {
        // Leaves its last period's command open when a bridge follows.
        periodsOver(marksA, 0, splitA + 1, gA, sA, ampA, f > 0);
    } else if (kindA == 'S') {
        const PitchMark& s = marksA[splitA];
        if (splitA == 0) {
            single(s, ampA, std::max<int64_t>(gA, static_cast<int64_t>(0.1 * tA)), true, false);
        } else {
            // The voiced marks before the unvoiced one fill the time up to its start; the mark
            // itself then gets only the stretched part before its centre.
            periodsOver(marksA, 0, splitA, static_cast<int64_t>((s.start - marksA[0].start) * sA),
                        sA, ampA, false);
            single(s, ampA, static_cast<int64_t>(s.first * sA), true, false);
        }
    } else {
        single(marksA[splitA], ampA, gA, true, false);
    }
    // The bridge adds periods to the command A left open, and closes it before B's marks start
    // commands of their own.
    if (f > 0) {
        const int n = PeriodsFromZero(static_cast<int>(f), periods, positions);
        for (int q = 0; q < n; ++q) {
            AddItem(periods[q]);
            total += periods[q];
        }
        stream_.ClosePeriods();
    }

    // Second half.
    const uint16_t ampB = Amplitude(gainB);
    const double sB = std::max(static_cast<double>(hB) / static_cast<double>(oB), 0.1);
    if (kindB == 'W') {
        periodsOver(marksB, e, countB, hB, sB, ampB, false);
    } else if (kindB == 'S') {
        const PitchMark& s = marksB[e];
        if (e == z) {
            single(s, ampB, std::max<int64_t>(hB, static_cast<int64_t>(0.1 * oB)), true, true);
        } else {
            const int64_t out = static_cast<int64_t>(s.second * sB);
            // Reads on from the centre, where A's half of the sound stops counting. The marks
            // behind it share what is left of hB.
            single(s, ampB, out, true, true);
            periodsOver(marksB, e + 1, countB, hB - out, sB, ampB, false);
        }
    } else {
        const PitchMark& p = marksB[e];
        // A burst that opens the unit, or a unit ending in a burst, gives the burst all of hB.
        // Otherwise the burst is stretched by sB and the marks after it fill the remainder.
        if (e == 0 || marksB[z].letter == 'P') {
            single(p, ampB, hB, false, false);
        } else {
            const int64_t out = static_cast<int64_t>((p.first + p.second) * sB);
            single(p, ampB, out, false, false);
            periodsOver(marksB, e + 1, countB, hB - out, sB, ampB, false);
        }
    }
    if (failed_) return -1;
    return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

// Writes commands for all records and returns the stream's command count, or -1. After a failure
// the stream may hold part of the output.
int ProsodyGenerator::GenerateCommands(const ProsodyRecord* records, int count, bool selected) {
    try {
        outputTime_ = 0;
        failed_ = false;
        // Without selected units each record becomes silence of its own length.
        if (!selected) {
            for (int i = 0; i < count; ++i) EmitSilence(records[i].samples);
            stream_.ClosePeriods();
            return failed_ ? -1 : stream_.CommandCount();
        }
        // Samples owed to the output so far. Whole periods rarely fit a length exactly: if 1000
        // samples are asked for and 1040 written, D is -40 and the next 1000 become 960, so errors
        // do not add up.
        int64_t D = 0;
        for (int i = 0; i < count; ++i) {
            const ProsodyRecord& r = records[i];
            const ProsodyRecord* next = i + 1 < count ? &records[i + 1] : nullptr;
            // A debt larger than the whole phoneme is cut off at 0, not carried further.
            D = std::max<int64_t>(0, D + r.samples);
            const int remaining = static_cast<int>(std::min<int64_t>(D, INT32_MAX));
            bool voiced = true;
            if (IsPause(r.phonemeId)) {
                D -= (i == 0 && r.samples == 0) ? EmitLeadPeriod() : EmitSilence(remaining);
                voiced = false;
            } else if (r.phonemeId == kPhq) {
                // A closure is silent before the sounds SilencesClosure lists. Before others it
                // plays its recording only if the same phoneme followed it there; otherwise
                // nothing is written and the next phoneme receives its time.
                const int nextId = next ? next->phonemeId : 0;
                if (SilencesClosure(nextId)) {
                    D -= EmitSilence(remaining);
                    voiced = false;
                } else if (nextId != r.followingId) {
                    voiced = false;  // its time stays in D
                }
            }
            if (voiced) {
                const int emitted =
                    r.twoUnits ? EmitJoined(remaining, r.marks, r.markCount, r.secondMarks,
                                            r.secondMarkCount, r.gain, r.secondGain)
                               : EmitUnit(remaining, r.marks, r.markCount, r.gain, r.startsJoined,
                                          r.endsJoined, next && next->startsJoined);
                if (emitted < 0) return -1;
                D -= emitted;
            }
            if (failed_) return -1;
        }
        // The last unit may have left a command open for a join that never came.
        stream_.ClosePeriods();
        return failed_ ? -1 : stream_.CommandCount();
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Clears and refills the command stream from the core's records, returning the command count or
// -1.
int32_t SynthesisCore::GenerateCommands() {
    if (commandStream == nullptr) return -1;
    commandStream->Clear();
    try {
        // The view borrows the mark lists of `records`, which must not change while the generator
        // runs.
        EngineVector<ProsodyRecord> view(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            const PhonemeRecord& r = records[i];
            ProsodyRecord& v = view[i];
            v.phonemeId = r.phonemeId;
            v.samples = r.samples;
            v.marks = r.first.marks.data();
            v.markCount = static_cast<int>(r.first.marks.size());
            v.gain = r.gain;
            v.twoUnits = r.twoUnits;
            v.secondMarks = r.second.marks.data();
            v.secondMarkCount = static_cast<int>(r.second.marks.size());
            v.secondGain = r.secondGain;
            v.startsJoined = r.startsJoined;
            v.endsJoined = r.endsJoined;
            // The phoneme recorded right after this one in its unit, which decides whether a
            // closure can be played; 0 when no unit was chosen.
            v.followingId = r.first.unit >= 0 ? UnitPhoneme(r.first.unit, r.first.entry + 1) : 0;
        }
        ProsodyGenerator generator(*commandStream, static_cast<uint32_t>(rate), pitchHz.data(),
                                   static_cast<int>(pitchHz.size()));
        // Two records or fewer are written as silence only.
        const int count =
            generator.GenerateCommands(view.data(), static_cast<int>(view.size()), view.size() > 2);
        // Stored even when `count` is -1, so the return value has to be checked first.
        outputTime = static_cast<int32_t>(std::min<int64_t>(generator.OutputTime(), INT32_MAX));
        return count;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

}  // namespace tovi
