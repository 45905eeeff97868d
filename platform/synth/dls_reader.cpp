/*
 * Turns the bytes of a DLS collection into instruments, regions and wave descriptions in
 * FluidSynth's units. ReadDls works in two passes: the first walks the nested chunks and gathers
 * raw regions, connections, pool offsets and waves, the second ties each region to its wave and
 * converts its articulation. Failures met in the first pass are collected in a shared flag that is
 * tested once before the second starts. Samples are not copied: a wave records where its frames
 * lie, and DecodeDlsWave must be given the same bytes to read them.
 */
#include "platform/synth/dls_reader.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "foundation/riff.h"

namespace tovi::synth {
namespace {

// The generators are set by FluidSynth's GEN_ numbers, so a library with another count has to stop
// the build here.
static_assert(GEN_LAST == kVoiceGenCount, "FluidSynth's generator count changed");

// RIFF numbers are little-endian. Putting them together byte by byte works on any host and at any
// address, aligned or not.
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A view that owns nothing. It points into the bytes given to ReadDls and is valid only as long as
// they are.
struct Span {
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
};

// Calls visit(id, body, isList, header) for each chunk of a span: a list
// is named by its type and its body is the chunks it holds. False when a
// chunk runs past the end.
template <class Visit>
bool EachChunk(Span span, Visit visit) {
    // A visitor's return value is not used, so it cannot report a failure that way. Callers
    // capture a flag of their own and combine it with this result.
    return riff::EachChunk(span.data, span.bytes, [&](const riff::Chunk& chunk) {
        if (chunk.IsList())
            visit(std::string(chunk.ListType()), Span{chunk.ListData(), chunk.ListBytes()}, true,
                  chunk.header);
        else
            visit(std::string(chunk.id()), Span{chunk.data, chunk.bytes}, false, chunk.header);
    });
}

// One articulation connection as the file stores it, in 12 bytes: source times control, shaped by
// the transform, moves the destination by up to `scale`, a signed 16.16 fixed-point number.
struct Connection {
    uint16_t source, control, destination, transform;
    int32_t scale;
};

// Tuning, gain and loop of a wave, given by the wave or by a region that overrides it. Loop
// positions count frames, the tuning is in cents and the gain is a 16.16 number of centibels.
struct SampleInfo {
    uint16_t unityNote = 60;
    int16_t fineTune = 0;
    int32_t gain = 0;
    bool looped = false;
    uint32_t loopType = 0;
    uint32_t loopStart = 0;
    uint32_t loopLength = 0;
};

bool ReadConnections(Span art, std::vector<Connection>* out) {
    if (art.bytes < 8) return false;
    const uint32_t header = U32(art.data);
    const uint32_t count = U32(art.data + 4);
    // The header is compared with the size first, so the subtraction cannot wrap. Dividing the
    // room left, instead of multiplying the count, keeps a huge count from overflowing: 32 bytes
    // with a header of 8 leave room for 24 / 12 = 2 connections.
    if (header < 8 || header > art.bytes || count > (art.bytes - header) / 12) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* c = art.data + header + 12 * i;
        out->push_back(Connection{U16(c), U16(c + 2), U16(c + 4), U16(c + 6),
                                  static_cast<int32_t>(U32(c + 8))});
    }
    return true;
}

// Articulation lists ("lart" of DLS 1, "lar2" of DLS 2) inside a span.
bool ReadArticulation(Span list, std::vector<Connection>* out) {
    bool ok = true;
    // The right side of a compound assignment is evaluated before the left is read (since C++17),
    // so a failure the visitor writes into `ok` during the walk is not lost. The other walks that
    // share a flag rely on this too.
    ok &= EachChunk(list, [&](const std::string& id, Span body, bool isList, const uint8_t*) {
        if (!isList || (id != "lart" && id != "lar2")) return;
        ok &= EachChunk(body, [&](const std::string& aid, Span art, bool, const uint8_t*) {
            // Several articulation chunks add to one list in file order.
            if (aid == "art1" || aid == "art2") ok &= ReadConnections(art, out);
        });
    });
    return ok;
}

// A block too short to read gives nullopt, which callers treat like a missing one rather than as
// damage.
std::optional<SampleInfo> ReadWsmp(Span w) {
    if (w.bytes < 20) return std::nullopt;
    const uint32_t header = U32(w.data);
    if (header < 20 || header > w.bytes) return std::nullopt;
    SampleInfo info;
    info.unityNote = U16(w.data + 4);
    info.fineTune = static_cast<int16_t>(U16(w.data + 6));
    info.gain = static_cast<int32_t>(U32(w.data + 8));
    const uint32_t loops = U32(w.data + 16);
    // Only the first loop is read. A loop count without room for a 16-byte record after the header
    // leaves the wave unlooped.
    if (loops > 0 && w.bytes - header >= 16) {
        const uint8_t* l = w.data + header;
        info.looped = true;
        info.loopType = U32(l + 4);
        info.loopStart = U32(l + 8);
        info.loopLength = U32(l + 12);
    }
    return info;
}

// A connection scale in its unit (cents, time cents, 0.1 %, centibels).
double Units(int32_t scale) {
    // The scale is 16.16 fixed point: 6553600 stands for 100.
    return scale / 65536.0;
}

double TimeCents(int32_t scale) {
    // The smallest 32-bit number is a special mark rather than a time. Other values are on a
    // logarithmic scale where 0 is one second and 1200 more doubles it. They are cut to
    // -12000..8000, from about a millisecond to about 100 seconds.
    if (scale == static_cast<int32_t>(0x80000000u)) return -12000.0;  // "zero seconds"
    return std::clamp(Units(scale), -12000.0, 8000.0);
}

// A connection source as a FluidSynth modulator source with the curve,
// polarity and direction bits (given at the source's position) as flags.
bool ModSource(uint16_t source, uint16_t typeBits, bool bipolar, bool invert, int* src,
               int* flags) {
    // General sources and MIDI controllers share the same numbers in FluidSynth, and this flag
    // tells them apart. It changes only for the controller range in the default case.
    int kind = FLUID_MOD_GC;
    switch (source) {
        case 0x0000:
            *src = FLUID_MOD_NONE;
            break;
        case 0x0002:
            *src = FLUID_MOD_VELOCITY;
            break;
        case 0x0003:
            *src = FLUID_MOD_KEY;
            break;
        case 0x0006:
            *src = FLUID_MOD_PITCHWHEEL;
            break;
        case 0x0007:
            *src = FLUID_MOD_KEYPRESSURE;
            break;
        case 0x0008:
            *src = FLUID_MOD_CHANNELPRESSURE;
            break;
        case 0x0100:
            *src = FLUID_MOD_PITCHWHEELSENS;
            break;
        default:
            // 0x0080 to 0x00FF stand for MIDI controllers 0 to 127, so 0x0087 is controller 7.
            if (source < 0x0080 || source > 0x00FF)
                return false;  // LFOs and envelopes are no modulator sources
            *src = source & 0x7F;
            kind = FLUID_MOD_CC;
    }
    // Indexed by the transform's curve number: 0 linear, 1 concave, 2 convex, 3 switch.
    static constexpr int kCurves[4] = {FLUID_MOD_LINEAR, FLUID_MOD_CONCAVE, FLUID_MOD_CONVEX,
                                       FLUID_MOD_SWITCH};
    // The field is four bits wide, so without this test the values 4 to 15 would read past the
    // table.
    if (typeBits > 3) return false;
    *flags = kind | kCurves[typeBits] | (bipolar ? FLUID_MOD_BIPOLAR : FLUID_MOD_UNIPOLAR) |
             (invert ? FLUID_MOD_NEGATIVE : FLUID_MOD_POSITIVE);
    return true;
}

// Unpacks the 16-bit transform: bits 0-3 hold the output curve, 4-7 the control's curve, 8 and 9
// its bipolar and invert bits, 10-13 the source's curve, 14 and 15 its bipolar and invert bits.
// 0x8400, for example, is a concave, unipolar, inverted source with a linear control. On false
// `mod` may be half filled, and the caller must drop it.
bool ToVoiceMod(const Connection& c, VoiceMod* mod) {
    if ((c.transform & 0x000F) != 0) return false;  // output curves have no counterpart
    if (!ModSource(c.source, (c.transform >> 10) & 0xF, c.transform & 0x4000, c.transform & 0x8000,
                   &mod->source1, &mod->flags1) ||
        !ModSource(c.control, (c.transform >> 4) & 0xF, c.transform & 0x0100, c.transform & 0x0200,
                   &mod->source2, &mod->flags2)) {
        return false;
    }
    const double v = Units(c.scale);
    switch (c.destination) {
        case 0x0001:
            // The connection gives a gain and the generator an attenuation, so the sign turns
            // round: a gain of -960 centibels becomes an attenuation of 960.
            mod->destination = GEN_ATTENUATION, mod->amount = -v;
            break;
        case 0x0003:
            mod->destination = GEN_PITCH, mod->amount = v;
            break;
        case 0x0004:
            mod->destination = GEN_PAN, mod->amount = v;
            break;
        case 0x0080:
            mod->destination = GEN_CHORUSSEND, mod->amount = v;
            break;
        case 0x0081:
            mod->destination = GEN_REVERBSEND, mod->amount = v;
            break;
        case 0x0500:
            mod->destination = GEN_FILTERFC, mod->amount = v;
            break;
        case 0x0501:
            mod->destination = GEN_FILTERQ, mod->amount = v;
            break;
        default:
            // A destination without a case above drops the whole connection.
            return false;
    }
    return true;
}

// Whether a connection is a fixed setting (a generator) rather than a
// modulator: no control, no curve, and a source that is not real-time.
bool IsSetting(const Connection& c) {
    // A control or a transform makes a connection a modulator whatever its source. It then goes to
    // ToVoiceMod, which may still refuse it.
    if (c.control != 0 || c.transform != 0) return false;
    switch (c.source) {
        case 0x0000:
        case 0x0001:
        case 0x0005:
        case 0x0009:
            return true;
        // Key number to any other destination is not lost: it goes through ToVoiceMod as a
        // modulator driven by the key.
        case 0x0003:  // key number: only what the generators express
            return c.destination == 0x0003 || c.destination == 0x0207 || c.destination == 0x020C ||
                   c.destination == 0x030B || c.destination == 0x0310;
        default:
            return false;
    }
}

// The articulation as FluidSynth voice generators and modulators.
void ApplyConnections(const std::vector<Connection>& conns, VoiceGens* g, double* gainCb,
                      std::vector<VoiceMod>* mods) {
    // Hold and decay times are kept back until the loop ends, because their final value also
    // depends on the key scaling, and the two connections may come in either order. The flags tell
    // a time that was given from the default.
    double volDecay = -12000, volHold = -12000, modDecay = -12000, modHold = -12000;
    double keyVolDecay = 0, keyVolHold = 0, keyModDecay = 0, keyModHold = 0;
    bool volDecaySet = false, volHoldSet = false, modDecaySet = false, modHoldSet = false;
    for (const Connection& c : conns) {
        if (!IsSetting(c)) {
            // What ToVoiceMod cannot express is left out, and the rest of the articulation still
            // applies.
            VoiceMod mod;
            if (ToVoiceMod(c, &mod)) mods->push_back(mod);
            continue;
        }
        const double v = Units(c.scale);
        switch (c.source) {
            case 0x0000:  // none: a fixed value
                switch (c.destination) {
                    // Fixed gains add up here instead of being set. ReadDls adds the sample's gain
                    // before it turns the sum into an attenuation.
                    case 0x0001:
                        *gainCb += v;
                        break;
                    case 0x0004:
                        g->Set(GEN_PAN, static_cast<float>(std::clamp(v, -500.0, 500.0)));
                        break;
                    case 0x0080:
                        g->Set(GEN_CHORUSSEND, static_cast<float>(std::clamp(v, 0.0, 1000.0)));
                        break;
                    case 0x0081:
                        g->Set(GEN_REVERBSEND, static_cast<float>(std::clamp(v, 0.0, 1000.0)));
                        break;
                    case 0x0104:
                        // An LFO frequency is in absolute cents of pitch, not a time, so it does
                        // not go through TimeCents.
                        g->Set(GEN_MODLFOFREQ, static_cast<float>(v));
                        break;
                    case 0x0105:
                        g->Set(GEN_MODLFODELAY, static_cast<float>(TimeCents(c.scale)));
                        break;
                    case 0x0114:
                        g->Set(GEN_VIBLFOFREQ, static_cast<float>(v));
                        break;
                    case 0x0115:
                        g->Set(GEN_VIBLFODELAY, static_cast<float>(TimeCents(c.scale)));
                        break;
                    case 0x020B:
                        g->Set(GEN_VOLENVDELAY, static_cast<float>(TimeCents(c.scale)));
                        break;
                    case 0x0206:
                        g->Set(GEN_VOLENVATTACK, static_cast<float>(TimeCents(c.scale)));
                        break;
                    case 0x020C:
                        volHold = TimeCents(c.scale), volHoldSet = true;
                        break;
                    case 0x0207:
                        volDecay = TimeCents(c.scale), volDecaySet = true;
                        break;
                    case 0x020A:
                        // The file gives the sustain level in tenths of a percent of a 96 dB
                        // range, FluidSynth takes centibels below the peak: 1000 becomes 0, 500
                        // becomes 480 and 0 becomes 960.
                        g->Set(GEN_VOLENVSUSTAIN,
                               static_cast<float>(std::clamp((1000.0 - v) * 0.96, 0.0, 1440.0)));
                        break;
                    case 0x0209:
                        g->Set(GEN_VOLENVRELEASE, static_cast<float>(TimeCents(c.scale)));
                        break;
                    case 0x030F:
                        g->Set(GEN_MODENVDELAY, static_cast<float>(TimeCents(c.scale)));
                        break;
                    case 0x030A:
                        g->Set(GEN_MODENVATTACK, static_cast<float>(TimeCents(c.scale)));
                        break;
                    case 0x0310:
                        modHold = TimeCents(c.scale), modHoldSet = true;
                        break;
                    case 0x030B:
                        modDecay = TimeCents(c.scale), modDecaySet = true;
                        break;
                    case 0x030E:
                        // The generator counts the drop from the peak in tenths of a percent, so a
                        // level of 700 becomes 300.
                        g->Set(GEN_MODENVSUSTAIN,
                               static_cast<float>(std::clamp(1000.0 - v, 0.0, 1000.0)));
                        break;
                    case 0x030D:
                        g->Set(GEN_MODENVRELEASE, static_cast<float>(TimeCents(c.scale)));
                        break;
                    case 0x0500:
                        g->Set(GEN_FILTERFC, static_cast<float>(std::clamp(v, 1500.0, 13500.0)));
                        break;
                    case 0x0501:
                        g->Set(GEN_FILTERQ, static_cast<float>(std::clamp(v, 0.0, 960.0)));
                        break;
                    default:
                        break;
                }
                break;
            case 0x0003:  // key number, scaled over the 128 keys
                switch (c.destination) {
                    case 0x0003:
                        // The scale covers all 128 keys, the generator one key: 12800 cents become
                        // the usual 100 a key.
                        g->Set(GEN_SCALETUNE,
                               static_cast<float>(std::clamp(v / 128.0, 0.0, 1200.0)));
                        break;
                    case 0x0207:
                        // The file gives the change in time over the whole keyboard as keys go up.
                        // FluidSynth's generators count per key and shorten the time as keys go up
                        // when positive, hence the division and the sign: -6400 becomes 50 time
                        // cents a key.
                        keyVolDecay = -v / 128.0;
                        break;
                    case 0x020C:
                        keyVolHold = -v / 128.0;
                        break;
                    case 0x030B:
                        keyModDecay = -v / 128.0;
                        break;
                    case 0x0310:
                        keyModHold = -v / 128.0;
                        break;
                    default:
                        break;
                }
                break;
            case 0x0001:  // modulation LFO
                if (c.destination == 0x0003) g->Set(GEN_MODLFOTOPITCH, static_cast<float>(v));
                if (c.destination == 0x0500) g->Set(GEN_MODLFOTOFILTERFC, static_cast<float>(v));
                if (c.destination == 0x0001) g->Set(GEN_MODLFOTOVOL, static_cast<float>(-v));
                break;
            case 0x0009:  // vibrato LFO
                if (c.destination == 0x0003) g->Set(GEN_VIBLFOTOPITCH, static_cast<float>(v));
                break;
            case 0x0005:  // modulation envelope
                if (c.destination == 0x0003) g->Set(GEN_MODENVTOPITCH, static_cast<float>(v));
                if (c.destination == 0x0500) g->Set(GEN_MODENVTOFILTERFC, static_cast<float>(v));
                break;
            default:
                break;
        }
    }
    // The key scaling here is relative to key 0, in FluidSynth to key 60.
    if (volDecaySet || keyVolDecay != 0)
        g->Set(GEN_VOLENVDECAY, static_cast<float>(volDecay - 60 * keyVolDecay));
    // With a hold of 0 at key 0 and a scaling of 50 a key, the generator gets 0 - 60 * 50 = -3000.
    // FluidSynth adds 50 * (60 - key), which gives 0 at key 0 and -3000 at key 60, as the file
    // asks. Key scaling without a time of its own starts from -12000.
    if (volHoldSet || keyVolHold != 0)
        g->Set(GEN_VOLENVHOLD, static_cast<float>(volHold - 60 * keyVolHold));
    if (modDecaySet || keyModDecay != 0)
        g->Set(GEN_MODENVDECAY, static_cast<float>(modDecay - 60 * keyModDecay));
    if (modHoldSet || keyModHold != 0)
        g->Set(GEN_MODENVHOLD, static_cast<float>(modHold - 60 * keyModHold));
    if (keyVolDecay != 0) g->Set(GEN_KEYTOVOLENVDECAY, static_cast<float>(keyVolDecay));
    if (keyVolHold != 0) g->Set(GEN_KEYTOVOLENVHOLD, static_cast<float>(keyVolHold));
    if (keyModDecay != 0) g->Set(GEN_KEYTOMODENVDECAY, static_cast<float>(keyModDecay));
    if (keyModHold != 0) g->Set(GEN_KEYTOMODENVHOLD, static_cast<float>(keyModHold));
}

// FluidSynth splits an address offset into a coarse part of 32768 frames and a fine rest: 70000
// becomes 2 and 4464. Division truncates towards zero, so both parts of a negative offset are
// negative or 0: -40000 becomes -1 and -7232.
void SetOffset(VoiceGens* g, int fineGen, int coarseGen, int64_t offset) {
    if (offset == 0) return;
    g->Set(coarseGen, static_cast<float>(offset / 32768));
    g->Set(fineGen, static_cast<float>(offset % 32768));
}

// A region as the first pass finds it, still naming its wave by a pool table index. The wave may
// come later in the file, so the index can only be resolved once the walk is over. The default
// ranges cover every key and velocity.
struct RawRegion {
    uint8_t keyLow = 0, keyHigh = 127, velLow = 0, velHigh = 127;
    uint16_t keyGroup = 0;
    uint32_t tableIndex = 0;
    bool hasLink = false;
    std::optional<SampleInfo> wsmp;
    std::vector<Connection> conns;
    bool hasArticulation = false;
};

// What a wave needs during reading but not afterwards. Entry i belongs to `out.waves[i]`, so the
// two lists must grow together.
struct RawWave {
    uint32_t offset = 0;  // from the start of the pool list's data
    std::optional<SampleInfo> wsmp;
};

constexpr uint32_t kLowestSampleRateHz = 1000;
constexpr uint32_t kHighestSampleRateHz = 192000;

// No note needs a wave moved by more than the width of the keyboard.
constexpr int kWidestTuningCents = 12700;
constexpr const char* kTuningProblem = "a tuning wider than the keyboard";

// The file's 16-bit field reaches far beyond this range, up to 32767 cents. ReadDls uses the test
// in both passes: on a wave's own tuning while it walks the pool, and on the one that applies to a
// region when it is tied to its wave.
bool TuningFits(const SampleInfo& info) {
    return info.fineTune >= -kWidestTuningCents && info.fineTune <= kWidestTuningCents;
}

Error Damaged(const std::string& what) {
    return Error{"damaged DLS collection: " + what};
}

}  // namespace

// Either the whole collection is returned or an error: a single region without a valid wave
// refuses all of it.
Result<DlsPlayCollection> ReadDls(std::span<const uint8_t> bytes) {
    if (riff::FormType(bytes.data(), bytes.size()) != "DLS ") return Error{"not a DLS collection"};
    // The declared size leaves out the first 8 bytes and is cut to what is there, so a file
    // shorter than it claims is judged by the chunks it really holds. The size includes the 4-byte
    // form type, which the span below skips.
    const uint32_t riffBytes =
        static_cast<uint32_t>(std::min<size_t>(U32(bytes.data() + 4), bytes.size() - 8));
    if (riffBytes < 4) return Damaged("empty");
    const Span top{bytes.data() + 12, riffBytes - 4};

    DlsPlayCollection out;
    // Raw regions and connections are kept beside `out.instruments`, one entry for each instrument
    // in the same order.
    std::vector<std::vector<RawRegion>> rawRegions;
    std::vector<std::vector<Connection>> instrumentConns;
    std::vector<uint32_t> cues;
    std::vector<RawWave> rawWaves;
    bool ok = true;
    std::string problem;

    ok &= EachChunk(top, [&](const std::string& id, Span body, bool isList, const uint8_t*) {
        if (isList && id == "lins") {
            ok &= EachChunk(body, [&](const std::string& iid, Span ins, bool insList,
                                      const uint8_t*) {
                if (!insList || iid != "ins ") return;
                DlsPlayInstrument instrument;
                std::vector<RawRegion> regions;
                std::vector<Connection> conns;
                // Finds only the instrument's own articulation, as the walk does not go down into
                // the region list.
                ok &= ReadArticulation(ins, &conns);
                ok &=
                    EachChunk(ins, [&](const std::string& cid, Span c, bool cList, const uint8_t*) {
                        if (!cList && cid == "insh" && c.bytes >= 12) {
                            instrument.bank = U32(c.data + 4);
                            instrument.program = U32(c.data + 8) & 0x7F;
                        } else if (cList && cid == "INFO") {
                            // The result is ignored: a broken name does not make the collection
                            // unusable. The text need not end in a zero byte, so strnlen stops at
                            // the chunk's size.
                            EachChunk(c, [&](const std::string& nid, Span n, bool, const uint8_t*) {
                                if (nid == "INAM")
                                    instrument.name.assign(
                                        reinterpret_cast<const char*>(n.data),
                                        strnlen(reinterpret_cast<const char*>(n.data), n.bytes));
                            });
                        } else if (cList && cid == "lrgn") {
                            ok &= EachChunk(c, [&](const std::string& rid, Span rg, bool rList,
                                                   const uint8_t*) {
                                if (!rList || (rid != "rgn " && rid != "rgn2")) return;
                                RawRegion region;
                                ok &= ReadArticulation(rg, &region.conns);
                                // Judged by the connections read, not by the list being there, so
                                // a region with an empty articulation list still gets the
                                // instrument's.
                                region.hasArticulation = !region.conns.empty();
                                ok &= EachChunk(
                                    rg, [&](const std::string& kid, Span k, bool, const uint8_t*) {
                                        if (kid == "rgnh" && k.bytes >= 12) {
                                            // The fields are 16 bits wide. Cutting them to 127
                                            // before the cast keeps 256 from turning into 0, and
                                            // keeps every key a valid index into tables of 128.
                                            region.keyLow = static_cast<uint8_t>(
                                                std::min<uint16_t>(U16(k.data), 127));
                                            region.keyHigh = static_cast<uint8_t>(
                                                std::min<uint16_t>(U16(k.data + 2), 127));
                                            region.velLow = static_cast<uint8_t>(
                                                std::min<uint16_t>(U16(k.data + 4), 127));
                                            region.velHigh = static_cast<uint8_t>(
                                                std::min<uint16_t>(U16(k.data + 6), 127));
                                            region.keyGroup = U16(k.data + 10);
                                        } else if (kid == "wsmp") {
                                            // An unreadable block leaves this empty, and the
                                            // second pass then takes the wave's own.
                                            region.wsmp = ReadWsmp(k);
                                        } else if (kid == "wlnk" && k.bytes >= 12) {
                                            region.tableIndex = U32(k.data + 8);
                                            region.hasLink = true;
                                        }
                                    });
                                // A region that links to no wave has nothing to play and is
                                // dropped without an error.
                                if (region.hasLink) regions.push_back(std::move(region));
                            });
                        }
                    });
                // All three lists grow even for an instrument without regions or articulation,
                // since the second pass pairs them by index.
                out.instruments.push_back(std::move(instrument));
                rawRegions.push_back(std::move(regions));
                instrumentConns.push_back(std::move(conns));
            });
        } else if (!isList && id == "ptbl") {
            if (body.bytes < 8 || U32(body.data) < 8 || U32(body.data) > body.bytes) {
                ok = false;
                return;
            }
            const uint32_t count = U32(body.data + 4);
            const uint32_t header = U32(body.data);
            // Comparing with the number of 4-byte entries that fit avoids an overflowing product
            // for a huge count.
            if (count > (body.bytes - header) / 4) {
                ok = false;
                return;
            }
            for (uint32_t i = 0; i < count; ++i) cues.push_back(U32(body.data + header + 4 * i));
        } else if (isList && id == "wvpl") {
            const uint8_t* poolStart = body.data;
            ok &= EachChunk(
                body, [&](const std::string& wid, Span w, bool wList, const uint8_t* head) {
                    if (!wList || wid != "wave") return;
                    RawWave raw;
                    // Pool table entries count from the start of the list's data to a wave's chunk
                    // header, not to its contents, so the header's position is what has to be
                    // recorded.
                    raw.offset = static_cast<uint32_t>(head - poolStart);
                    DlsPlayWave wave;
                    uint16_t formatTag = 0, channels = 0, bits = 0;
                    Span data;
                    // Format, data and sample blocks are gathered first and judged after the walk,
                    // so their order within the wave does not matter.
                    EachChunk(w, [&](const std::string& cid, Span c, bool, const uint8_t*) {
                        if (cid == "fmt " && c.bytes >= 16) {
                            formatTag = U16(c.data);
                            channels = U16(c.data + 2);
                            wave.sampleRate = U32(c.data + 4);
                            bits = U16(c.data + 14);
                        } else if (cid == "data") {
                            data = c;
                        } else if (cid == "wsmp") {
                            raw.wsmp = ReadWsmp(c);
                        }
                    });
                    // Refusing 0 channels and other sample sizes here also keeps the frame size
                    // below from being 0 when it divides.
                    if (formatTag != 1 || channels == 0 || (bits != 8 && bits != 16) ||
                        wave.sampleRate == 0) {
                        ok = false;
                        problem = "a wave that is not 8- or 16-bit PCM";
                        return;
                    }
                    // Far outside these a voice steps through millions of
                    // frames per output block.
                    if (wave.sampleRate < kLowestSampleRateHz ||
                        wave.sampleRate > kHighestSampleRateHz) {
                        ok = false;
                        problem = "a wave sampled at " + std::to_string(wave.sampleRate) +
                                  " Hz, outside 1 kHz to 192 kHz";
                        return;
                    }
                    if (raw.wsmp && !TuningFits(*raw.wsmp)) {
                        ok = false;
                        problem = kTuningProblem;
                        return;
                    }
                    // A frame holds one sample of each channel: 4 bytes for 16-bit stereo. 1002
                    // bytes then make 250 whole frames, and the 2 bytes left over are ignored.
                    const uint32_t frameBytes = channels * (bits / 8u);
                    const uint32_t frames = data.bytes / frameBytes;
                    wave.frameCount = frames;
                    // Counted from the start of the whole input, not of the pool, which is why
                    // decoding needs the same span that was read here.
                    if (frames > 0) wave.dataOffset = data.data - bytes.data();
                    wave.frameBytes = frameBytes;
                    wave.bitsPerSample = bits;
                    // Without a usable loop of its own the wave's loop spans all its frames. The
                    // end is one past the last looped frame.
                    wave.loopStartFrame = 0;
                    wave.loopEndFrame = frames;
                    if (raw.wsmp) {
                        wave.unityNote =
                            static_cast<uint8_t>(std::min<uint16_t>(raw.wsmp->unityNote, 127));
                        wave.fineTuneCents = raw.wsmp->fineTune;
                        // The sum is made in 64 bits, because two 32-bit values could wrap and
                        // seem to fit. A loop that runs past the frames is ignored, not refused.
                        if (raw.wsmp->looped && raw.wsmp->loopLength > 0 &&
                            uint64_t{raw.wsmp->loopStart} + raw.wsmp->loopLength <= frames) {
                            wave.loopStartFrame = raw.wsmp->loopStart;
                            wave.loopEndFrame = raw.wsmp->loopStart + raw.wsmp->loopLength;
                        }
                    }
                    out.waves.push_back(wave);
                    rawWaves.push_back(raw);
                });
        } else if (isList && id == "INFO") {
            EachChunk(body, [&](const std::string& nid, Span n, bool, const uint8_t*) {
                if (nid == "INAM")
                    out.name.assign(reinterpret_cast<const char*>(n.data),
                                    strnlen(reinterpret_cast<const char*>(n.data), n.bytes));
            });
        }
    });
    // Nothing gathered so far is used before this test. A failure that left no words of its own
    // gets the general text.
    if (!ok) return Damaged(problem.empty() ? "a chunk runs past its end" : problem);

    // Turns the pool table's byte offsets into indices of `out.waves`.
    std::map<uint32_t, uint32_t> waveAtOffset;
    for (uint32_t i = 0; i < rawWaves.size(); ++i) waveAtOffset[rawWaves[i].offset] = i;

    for (size_t i = 0; i < out.instruments.size(); ++i) {
        for (const RawRegion& raw : rawRegions[i]) {
            if (raw.tableIndex >= cues.size())
                return Damaged("a region names a wave that is not in the pool table");
            // Only an offset that hits a wave's header exactly is accepted, since anything else
            // would name the middle of some chunk.
            auto found = waveAtOffset.find(cues[raw.tableIndex]);
            if (found == waveAtOffset.end()) return Damaged("the pool table points between waves");
            const DlsPlayWave& wave = out.waves[found->second];
            DlsPlayRegion region;
            region.keyLow = raw.keyLow;
            region.keyHigh = raw.keyHigh;
            region.velLow = raw.velLow;
            region.velHigh = raw.velHigh;
            region.wave = found->second;

            double gainCb = 0;
            // A region's own articulation replaces the instrument's.
            ApplyConnections(raw.hasArticulation ? raw.conns : instrumentConns[i], &region.gens,
                             &gainCb, &region.mods);

            // The region's block replaces the wave's as a whole. The two are not mixed field by
            // field.
            const std::optional<SampleInfo>& info =
                raw.wsmp ? raw.wsmp : rawWaves[found->second].wsmp;
            if (info) {
                // The first pass tested the waves' own tunings. A region's is first tested here.
                if (!TuningFits(*info)) return Damaged(kTuningProblem);
                gainCb += Units(info->gain);
                const int fine = info->fineTune;
                region.gens.Set(GEN_OVERRIDEROOTKEY, std::min<uint16_t>(info->unityNote, 127));
                // Whole semitones and the cents left over go to separate generators: 150 becomes 1
                // and 50, -150 becomes -1 and -50.
                region.gens.Set(GEN_COARSETUNE, static_cast<float>(fine / 100));
                region.gens.Set(GEN_FINETUNE, static_cast<float>(fine % 100));
                int mode = 0;
                // Mode 1 loops through the release as well. Mode 3 loops while the note is held
                // and then plays on to the end of the wave. Loops shorter than 2 frames or
                // reaching past the wave leave mode 0, no loop.
                if (info->looped && info->loopLength >= 2 &&
                    uint64_t{info->loopStart} + info->loopLength <= wave.frameCount) {
                    mode = info->loopType == 1 ? 3 : 1;
                    // The generators move the loop points relative to the wave's own. If the wave
                    // loops over 0 to 1000 and the region starts at 100 for 500 frames, the start
                    // moves by 100 and the end by 600 - 1000 = -400. A region that uses the wave's
                    // own loop gets no offsets.
                    SetOffset(&region.gens, GEN_STARTLOOPADDROFS, GEN_STARTLOOPADDRCOARSEOFS,
                              int64_t{info->loopStart} - wave.loopStartFrame);
                    SetOffset(&region.gens, GEN_ENDLOOPADDROFS, GEN_ENDLOOPADDRCOARSEOFS,
                              int64_t{info->loopStart} + info->loopLength - wave.loopEndFrame);
                }
                region.gens.Set(GEN_SAMPLEMODE, static_cast<float>(mode));
            }
            // Gain becomes attenuation with the sign turned: a sum of -60 centibels gives 60,
            // which is 6 dB quieter. Attenuation cannot go below 0 here, so a positive sum plays
            // at the wave's own level.
            region.gens.Set(GEN_ATTENUATION, static_cast<float>(std::clamp(-gainCb, 0.0, 1440.0)));
            // Group 0 means the region belongs to no group. In any other, a new note cuts off
            // those still sounding.
            if (raw.keyGroup != 0) region.gens.Set(GEN_EXCLUSIVECLASS, raw.keyGroup);
            out.instruments[i].regions.push_back(std::move(region));
        }
    }
    return out;
}

// Writes one sample a frame, so `out` must have room for `frameCount` of them. A wave without
// frames writes nothing.
void DecodeDlsWave(std::span<const uint8_t> bytes, const DlsPlayWave& wave, int16_t* out) {
    // ReadDls checked that the frames lie inside the bytes it was given.
    const uint8_t* s = bytes.data() + wave.dataOffset;
    // Stepping by the whole frame skips the other channels.
    for (uint32_t f = 0; f < wave.frameCount; ++f, s += wave.frameBytes) {  // the first channel
        // 8-bit samples are unsigned around 128 and 16-bit ones signed around 0, so the middle is
        // taken off before scaling: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
        out[f] = wave.bitsPerSample == 16 ? static_cast<int16_t>(U16(s))
                                          : static_cast<int16_t>((s[0] - 128) << 8);
    }
}

}  // namespace tovi::synth
