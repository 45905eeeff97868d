#include "tools/dlsconv/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <span>
#include <utility>

namespace tovi::dlsconv {
namespace {

// Values a zone takes for a generator it does not set.
int DefaultOf(uint16_t gen) {
    switch (gen) {
        case kGenInitialFilterFc:
            return 13500;
        case kGenDelayModLfo:
        case kGenDelayVibLfo:
        case kGenDelayModEnv:
        case kGenAttackModEnv:
        case kGenHoldModEnv:
        case kGenDecayModEnv:
        case kGenReleaseModEnv:
        case kGenDelayVolEnv:
        case kGenAttackVolEnv:
        case kGenHoldVolEnv:
        case kGenDecayVolEnv:
        case kGenReleaseVolEnv:
            return -12000;
        case kGenScaleTuning:
            return 100;
        case kGenOverridingRootKey:
        case kGenKeynum:
        case kGenVelocity:
            return -1;
        default:
            return 0;
    }
}

// Generators that a preset zone may offset; the rest belong to the
// instrument alone (sample, addresses, ranges, modes, root key).
bool PresetMayOffset(uint16_t gen) {
    switch (gen) {
        case kGenStartAddrsOffset:
        case kGenEndAddrsOffset:
        case kGenStartloopAddrsOffset:
        case kGenEndloopAddrsOffset:
        case kGenStartAddrsCoarseOffset:
        case kGenEndAddrsCoarseOffset:
        case kGenStartloopAddrsCoarseOffset:
        case kGenEndloopAddrsCoarseOffset:
        case kGenKeynum:
        case kGenVelocity:
        case kGenSampleModes:
        case kGenExclusiveClass:
        case kGenOverridingRootKey:
        case kGenKeyRange:
        case kGenVelRange:
        case kGenInstrument:
        case kGenSampleId:
            return false;
        default:
            return true;
    }
}

struct Layered {
    const Sf2Zone* zone;
    const Sf2Zone* global;  // may be null
    int Get(uint16_t gen, int fallback) const {
        if (zone->Has(gen)) return zone->Get(gen);
        if (global != nullptr && global->Has(gen)) return global->Get(gen);
        return fallback;
    }
    uint8_t Low(uint16_t gen) const {
        if (zone->Has(gen)) return zone->RangeLow(gen);
        return global != nullptr ? global->RangeLow(gen) : 0;
    }
    uint8_t High(uint16_t gen) const {
        if (zone->Has(gen)) return zone->RangeHigh(gen);
        return global != nullptr ? global->RangeHigh(gen) : 127;
    }
};

// How much of a sample the region can ever play. A continuous loop never
// returns past its end; a sample played once is over, to the ear, when it
// has fallen 48 dB below its peak and stays there (the cut is faded, see
// FadeTail). Both tails are dropped, keeping a few frames for the
// interpolator.
int64_t KeptFrames(std::span<const int16_t> frames, int mode, int64_t loopStart, int64_t loopEnd) {
    constexpr int64_t kGuardFrames = 8;
    const int64_t total = static_cast<int64_t>(frames.size());
    if (mode == 1 && loopStart >= 0 && loopEnd - loopStart >= 2 && loopEnd <= total)
        return std::min(total, loopEnd + kGuardFrames);
    // A loop held until release plays on to the end after it; its tail is cut
    // like a one-shot's, but never inside the loop.
    const int64_t keepAtLeast =
        mode == 3 && loopStart >= 0 && loopEnd - loopStart >= 2 && loopEnd <= total
            ? loopEnd + kGuardFrames
            : 0;
    int peak = 0;
    for (int16_t s : frames) peak = std::max(peak, std::abs(static_cast<int>(s)));
    const int threshold = std::max(1, peak / 250);
    int64_t last = total - 1;
    while (last > 0 && std::abs(static_cast<int>(frames[static_cast<size_t>(last)])) < threshold)
        --last;
    return std::min(total, std::max(keepAtLeast, last + 1 + kGuardFrames));
}

// Fades the last 20 ms of a shortened sample (never before `keepFrom`, the
// end of its loop) so the cut is silent.
void FadeTail(std::vector<int16_t>& frames, uint32_t sampleRate, size_t keepFrom) {
    if (frames.size() <= keepFrom) return;
    const size_t fade = std::min<size_t>(frames.size() - keepFrom, sampleRate / 50);
    for (size_t k = 0; k < fade; ++k) {
        size_t at = frames.size() - fade + k;
        frames[at] = static_cast<int16_t>(frames[at] * static_cast<double>(fade - k) /
                                          static_cast<double>(fade));
    }
}

// A level's modulators: its global zone's, with the zone's own replacing
// any identical one.
std::vector<Sf2Modulator> LevelModulators(const Sf2Zone& zone, const Sf2Zone* global) {
    std::vector<Sf2Modulator> out;
    if (global != nullptr) out = global->modulators;
    for (const Sf2Modulator& m : zone.modulators) {
        auto same = std::find_if(out.begin(), out.end(),
                                 [&](const Sf2Modulator& o) { return o.SameAs(m); });
        if (same != out.end())
            *same = m;
        else
            out.push_back(m);
    }
    return out;
}

// A modulator source operator as a DLS source and its curve bits (in the
// source position; shifted down by 6 for the control position).
bool DlsSourceOf(uint16_t op, uint16_t* source, uint16_t* curveBits) {
    const uint16_t index = op & 0x7F;
    if (op & 0x80) {
        *source = static_cast<uint16_t>(0x0080 | index);
    } else {
        switch (index) {
            case 0:
                *source = kSrcNone;
                break;
            case 2:
                *source = 0x0002;
                break;  // note-on velocity
            case 3:
                *source = kSrcKeyNumber;
                break;
            case 10:
                *source = 0x0007;
                break;  // key pressure
            case 13:
                *source = 0x0008;
                break;  // channel pressure
            case 14:
                *source = 0x0006;
                break;  // pitch wheel
            case 16:
                *source = 0x0100;
                break;  // pitch wheel range
            default:
                return false;
        }
    }
    const uint16_t type = (op >> 10) & 0x3F;
    if (type > 3) return false;
    *curveBits =
        static_cast<uint16_t>((type << 10) | (((op >> 9) & 1) << 14) | (((op >> 8) & 1) << 15));
    return true;
}

int32_t Fixed(double v);

// The zone's modulators as connection blocks; those without a DLS form
// (linked modulators, destinations DLS has no connection for) are left out.
void AddModulators(std::vector<DlsConnection>& c, const std::vector<Sf2Modulator>& mods) {
    for (const Sf2Modulator& m : mods) {
        if (m.amount == 0 || m.transform != 0 || (m.destination & 0x8000)) continue;
        uint16_t source = 0, sourceBits = 0, control = 0, controlBits = 0;
        if (!DlsSourceOf(m.source, &source, &sourceBits) || source == kSrcNone) continue;
        if (!DlsSourceOf(m.amountSource, &control, &controlBits)) continue;
        uint16_t destination = 0;
        double scale = m.amount;
        switch (m.destination) {
            case kGenInitialFilterFc:
                destination = kDstFilterCutoff;
                break;
            case kGenInitialFilterQ:
                destination = kDstFilterQ;
                break;
            case kGenInitialAttenuation:
                destination = kDstGain, scale = -scale;
                break;
            case kGenPan:
                destination = kDstPan;
                break;
            case kGenChorusEffectsSend:
                destination = kDstChorus;
                break;
            case kGenReverbEffectsSend:
                destination = kDstReverb;
                break;
            case kGenCoarseTune:
                destination = kDstPitch, scale *= 100;
                break;
            case kGenFineTune:
                destination = kDstPitch;
                break;
            default:
                continue;
        }
        const uint16_t transform =
            static_cast<uint16_t>(sourceBits | (control == kSrcNone ? 0 : controlBits >> 6));
        c.push_back(DlsConnection{source, control, destination, transform, Fixed(scale)});
    }
}

int32_t Fixed(double v) {
    return static_cast<int32_t>(std::lround(v * 65536.0));
}

void Add(std::vector<DlsConnection>& c, uint16_t src, uint16_t dst, double value) {
    c.push_back(DlsConnection{src, kSrcNone, dst, 0, Fixed(value)});
}

}  // namespace

bool AppendPreset(const Sf2File& sf2, const Sf2Preset& preset, uint32_t program, bool drum,
                  DlsCollection* out, std::string* error) {
    DlsInstrument ins;
    ins.name = preset.name;
    ins.program = program & 0x7F;
    ins.bank = drum ? kBankDrumFlag : 0;

    // Waves already in the pool, by the frames they cover.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> waveOf;
    const auto pool = sf2.pool();

    for (const Sf2Zone& pz : preset.zones) {
        const Layered p{&pz, preset.hasGlobal ? &preset.global : nullptr};
        const int instIndex = pz.Get(kGenInstrument);
        if (instIndex < 0 || static_cast<size_t>(instIndex) >= sf2.instruments().size()) continue;
        const Sf2Instrument& inst = sf2.instruments()[static_cast<size_t>(instIndex)];
        for (const Sf2Zone& iz : inst.zones) {
            const Layered i{&iz, inst.hasGlobal ? &inst.global : nullptr};
            const int sampleIndex = iz.Get(kGenSampleId);
            if (sampleIndex < 0 || static_cast<size_t>(sampleIndex) >= sf2.samples().size())
                continue;
            const Sf2Sample& sample = sf2.samples()[static_cast<size_t>(sampleIndex)];
            if (sample.type & 0x8000) continue;  // ROM samples have no data here

            const int keyLow = std::max(p.Low(kGenKeyRange), i.Low(kGenKeyRange));
            const int keyHigh = std::min(p.High(kGenKeyRange), i.High(kGenKeyRange));
            const int velLow = std::max(p.Low(kGenVelRange), i.Low(kGenVelRange));
            const int velHigh = std::min(p.High(kGenVelRange), i.High(kGenVelRange));
            if (keyLow > keyHigh || velLow > velHigh) continue;

            auto gen = [&](uint16_t g) {
                int v = i.Get(g, DefaultOf(g));
                if (PresetMayOffset(g)) v += p.Get(g, 0);
                return v;
            };

            int64_t start = int64_t{sample.startFrame} + gen(kGenStartAddrsOffset) +
                            32768 * gen(kGenStartAddrsCoarseOffset);
            int64_t end = int64_t{sample.endFrame} + gen(kGenEndAddrsOffset) +
                          32768 * gen(kGenEndAddrsCoarseOffset);
            int64_t loopStart = int64_t{sample.loopStartFrame} + gen(kGenStartloopAddrsOffset) +
                                32768 * gen(kGenStartloopAddrsCoarseOffset);
            int64_t loopEnd = int64_t{sample.loopEndFrame} + gen(kGenEndloopAddrsOffset) +
                              32768 * gen(kGenEndloopAddrsCoarseOffset);
            start = std::clamp<int64_t>(start, 0, static_cast<int64_t>(pool.size()));
            end = std::clamp<int64_t>(end, start, static_cast<int64_t>(pool.size()));
            if (end - start < 2) continue;

            DlsRegion r;
            r.keyLow = static_cast<uint8_t>(keyLow);
            r.keyHigh = static_cast<uint8_t>(keyHigh);
            r.velLow = static_cast<uint8_t>(velLow);
            r.velHigh = static_cast<uint8_t>(velHigh);
            r.keyGroup = static_cast<uint16_t>(std::clamp(gen(kGenExclusiveClass), 0, 15));
            // Whole semitones of tuning move the unity note, so the fine tune stays
            // within a semitone as every DLS reader expects.
            const int root = gen(kGenOverridingRootKey);
            int unity = root >= 0 && root <= 127 ? root : sample.originalKey;
            int fine = gen(kGenFineTune) + sample.pitchCorrectionCents;
            unity -= gen(kGenCoarseTune) + fine / 100;
            fine %= 100;
            if (unity < 0 || unity > 127) {
                fine -= (unity - std::clamp(unity, 0, 127)) * 100;
                unity = std::clamp(unity, 0, 127);
            }
            r.unityNote = static_cast<uint16_t>(unity);
            r.fineTuneCents = static_cast<int16_t>(std::clamp(fine, -32768, 32767));
            // FluidSynth plays SoundFont attenuation at 0.4 of its face value (the
            // hardware the format was made for did), and the General MIDI set is
            // balanced for that; the DLS value is the attenuation as heard.
            r.gain = Fixed(-0.4 * std::max(0, gen(kGenInitialAttenuation)));

            const int mode = gen(kGenSampleModes) & 3;
            if ((mode == 1 || mode == 3) && loopStart >= start && loopEnd <= end &&
                loopEnd - loopStart >= 2) {
                r.loop = DlsLoop{mode == 3 ? kLoopRelease : kLoopForward,
                                 static_cast<uint32_t>(loopStart - start),
                                 static_cast<uint32_t>(loopEnd - loopStart)};
            }

            const int64_t fullEnd = end;
            end = start + KeptFrames(pool.subspan(static_cast<size_t>(start),
                                                  static_cast<size_t>(end - start)),
                                     mode, loopStart - start, loopEnd - start);
            auto key = std::make_pair(static_cast<uint32_t>(start), static_cast<uint32_t>(end));
            auto found = waveOf.find(key);
            if (found == waveOf.end()) {
                DlsWave wave;
                wave.name = sample.name;
                wave.sampleRate = sample.sampleRate;
                wave.unityNote = sample.originalKey;
                wave.fineTuneCents = sample.pitchCorrectionCents;
                wave.loop = r.loop;
                wave.frames.assign(pool.begin() + start, pool.begin() + end);
                if (end < fullEnd && (!r.loop || r.loop->type == kLoopRelease)) {
                    FadeTail(wave.frames, sample.sampleRate,
                             r.loop ? r.loop->startFrame + r.loop->lengthFrames : 0);
                }
                out->waves.push_back(std::move(wave));
                found = waveOf.emplace(key, static_cast<uint32_t>(out->waves.size() - 1)).first;
            }
            r.waveIndex = found->second;

            auto& c = r.connections;
            // Volume envelope. Sustain is an attenuation in centibels here and a
            // level in 0.1 % of the 96 dB range there.
            Add(c, kSrcNone, kDstEg1DelayTime, gen(kGenDelayVolEnv));
            Add(c, kSrcNone, kDstEg1AttackTime, gen(kGenAttackVolEnv));
            Add(c, kSrcNone, kDstEg1HoldTime,
                gen(kGenHoldVolEnv) + 60 * gen(kGenKeynumToVolEnvHold));
            Add(c, kSrcNone, kDstEg1DecayTime,
                gen(kGenDecayVolEnv) + 60 * gen(kGenKeynumToVolEnvDecay));
            Add(c, kSrcNone, kDstEg1SustainLevel,
                std::clamp(1000.0 - gen(kGenSustainVolEnv) * 1000.0 / 960.0, 0.0, 1000.0));
            Add(c, kSrcNone, kDstEg1ReleaseTime, gen(kGenReleaseVolEnv));
            if (gen(kGenKeynumToVolEnvHold) != 0)
                Add(c, kSrcKeyNumber, kDstEg1HoldTime, -128.0 * gen(kGenKeynumToVolEnvHold));
            if (gen(kGenKeynumToVolEnvDecay) != 0)
                Add(c, kSrcKeyNumber, kDstEg1DecayTime, -128.0 * gen(kGenKeynumToVolEnvDecay));

            // Modulation envelope, only when it drives something.
            if (gen(kGenModEnvToPitch) != 0 || gen(kGenModEnvToFilterFc) != 0) {
                Add(c, kSrcNone, kDstEg2DelayTime, gen(kGenDelayModEnv));
                Add(c, kSrcNone, kDstEg2AttackTime, gen(kGenAttackModEnv));
                Add(c, kSrcNone, kDstEg2HoldTime,
                    gen(kGenHoldModEnv) + 60 * gen(kGenKeynumToModEnvHold));
                Add(c, kSrcNone, kDstEg2DecayTime,
                    gen(kGenDecayModEnv) + 60 * gen(kGenKeynumToModEnvDecay));
                Add(c, kSrcNone, kDstEg2SustainLevel,
                    std::clamp(1000.0 - gen(kGenSustainModEnv), 0.0, 1000.0));
                Add(c, kSrcNone, kDstEg2ReleaseTime, gen(kGenReleaseModEnv));
                if (gen(kGenKeynumToModEnvHold) != 0)
                    Add(c, kSrcKeyNumber, kDstEg2HoldTime, -128.0 * gen(kGenKeynumToModEnvHold));
                if (gen(kGenKeynumToModEnvDecay) != 0)
                    Add(c, kSrcKeyNumber, kDstEg2DecayTime, -128.0 * gen(kGenKeynumToModEnvDecay));
                if (gen(kGenModEnvToPitch) != 0) Add(c, kSrcEg2, kDstPitch, gen(kGenModEnvToPitch));
                if (gen(kGenModEnvToFilterFc) != 0)
                    Add(c, kSrcEg2, kDstFilterCutoff, gen(kGenModEnvToFilterFc));
            }

            // Modulation LFO and vibrato LFO.
            if (gen(kGenModLfoToPitch) != 0 || gen(kGenModLfoToFilterFc) != 0 ||
                gen(kGenModLfoToVolume) != 0) {
                Add(c, kSrcNone, kDstLfoFrequency, gen(kGenFreqModLfo));
                Add(c, kSrcNone, kDstLfoStartDelay, gen(kGenDelayModLfo));
                if (gen(kGenModLfoToPitch) != 0) Add(c, kSrcLfo, kDstPitch, gen(kGenModLfoToPitch));
                if (gen(kGenModLfoToFilterFc) != 0)
                    Add(c, kSrcLfo, kDstFilterCutoff, gen(kGenModLfoToFilterFc));
                if (gen(kGenModLfoToVolume) != 0)
                    Add(c, kSrcLfo, kDstGain, -gen(kGenModLfoToVolume));
            }
            if (gen(kGenVibLfoToPitch) != 0) {
                Add(c, kSrcNone, kDstVibFrequency, gen(kGenFreqVibLfo));
                Add(c, kSrcNone, kDstVibStartDelay, gen(kGenDelayVibLfo));
                Add(c, kSrcVibrato, kDstPitch, gen(kGenVibLfoToPitch));
            }

            // Filter, tuning across the keyboard, placement and sends.
            // The resonance counts even with the filter wide open: FluidSynth
            // lowers a resonant filter's gain, so the level depends on it.
            if (gen(kGenInitialFilterFc) < 13500)
                Add(c, kSrcNone, kDstFilterCutoff, gen(kGenInitialFilterFc));
            if (gen(kGenInitialFilterQ) != 0)
                Add(c, kSrcNone, kDstFilterQ, gen(kGenInitialFilterQ));
            if (gen(kGenScaleTuning) != 100)
                Add(c, kSrcKeyNumber, kDstPitch, 128.0 * gen(kGenScaleTuning));
            if (gen(kGenPan) != 0) Add(c, kSrcNone, kDstPan, std::clamp(gen(kGenPan), -500, 500));
            if (gen(kGenReverbEffectsSend) != 0)
                Add(c, kSrcNone, kDstReverb, std::clamp(gen(kGenReverbEffectsSend), 0, 1000));
            if (gen(kGenChorusEffectsSend) != 0)
                Add(c, kSrcNone, kDstChorus, std::clamp(gen(kGenChorusEffectsSend), 0, 1000));

            // Instrument modulators, then the preset's, which add to identical ones.
            std::vector<Sf2Modulator> mods =
                LevelModulators(iz, inst.hasGlobal ? &inst.global : nullptr);
            for (const Sf2Modulator& m :
                 LevelModulators(pz, preset.hasGlobal ? &preset.global : nullptr)) {
                auto same = std::find_if(mods.begin(), mods.end(),
                                         [&](const Sf2Modulator& o) { return o.SameAs(m); });
                if (same != mods.end())
                    same->amount = static_cast<int16_t>(same->amount + m.amount);
                else
                    mods.push_back(m);
            }
            AddModulators(c, mods);

            ins.regions.push_back(std::move(r));
        }
    }
    if (ins.regions.empty()) {
        *error = "preset \"" + preset.name + "\" plays no sample";
        return false;
    }
    out->instruments.push_back(std::move(ins));
    return true;
}

}  // namespace tovi::dlsconv
