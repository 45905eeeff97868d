/*
 * Maps a SoundFont 2 file and turns its header tables into vectors of presets, instruments and
 * samples. Open makes the mapping and calls Parse, which first collects the chunks by id and then
 * reads the fixed-size records. ReadZones serves presets and instruments alike, following index
 * ranges from a header record to its bags and from each bag to its generators and modulators. A
 * range ends where the next record's begins, which is why each table needs a closing record.
 * Sample data is not copied: the pool is a view into the mapping, which the destructor releases.
 */
#include "tools/dlsconv/sf2_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/riff.h"

namespace tovi::dlsconv {
namespace {

uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
    // The bytes are widened before shifting, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct Chunk {
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
};

// A name that fills all 20 bytes has no terminating zero, so the length is bounded here as well.
std::string FixedName(const uint8_t* p) {
    size_t n = 0;
    while (n < 20 && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Walks the sub-chunks of [begin, end) and calls visit(header, chunk).
template <class Visit>
bool EachChunk(const uint8_t* begin, const uint8_t* end, Visit visit) {
    return riff::EachChunk(begin, static_cast<size_t>(end - begin), [&](const riff::Chunk& c) {
        visit(c.header, Chunk{c.data, c.bytes});
    });
}

// Fills zones from the bag/generator tables; `terminal` is the generator
// that ends a non-global zone (instrument or sampleID).
bool ReadZones(Chunk bag, Chunk gen, Chunk mod, uint32_t firstBag, uint32_t endBag,
               uint16_t terminal, bool* hasGlobal, Sf2Zone* global, std::vector<Sf2Zone>* zones) {
    // A bag record is two 16-bit indices, first generator and first modulator; a generator record
    // is a 16-bit operator and a 16-bit amount.
    const uint32_t bagCount = bag.bytes / 4;
    const uint32_t genCount = gen.bytes / 4;
    // endBag itself must be a valid record because the last zone reads bag b + 1 to find its end.
    // With 40 bytes there are 10 bags, so endBag may be 9 at most.
    if (endBag >= bagCount || firstBag > endBag) return false;
    for (uint32_t b = firstBag; b < endBag; ++b) {
        uint32_t g0 = U16(bag.data + b * 4);
        uint32_t g1 = U16(bag.data + (b + 1) * 4);
        if (g1 > genCount || g0 > g1) return false;
        Sf2Zone zone;
        const uint32_t m0 = U16(bag.data + b * 4 + 2);
        const uint32_t m1 = U16(bag.data + (b + 1) * 4 + 2);
        // Unlike a bad generator range, a bad modulator range does not fail the file; the zone
        // just gets no modulators. That is also the outcome when the modulator chunk is absent and
        // its size is 0, whatever the indices say.
        if (m0 <= m1 && m1 <= mod.bytes / 10) {
            for (uint32_t m = m0; m < m1; ++m) {
                const uint8_t* r = mod.data + m * 10;
                zone.modulators.push_back(Sf2Modulator{
                    U16(r), U16(r + 2), static_cast<int16_t>(U16(r + 4)), U16(r + 6), U16(r + 8)});
            }
        }
        bool terminated = false;
        for (uint32_t g = g0; g < g1; ++g) {
            uint16_t oper = U16(gen.data + g * 4);
            int16_t amount = static_cast<int16_t>(U16(gen.data + g * 4 + 2));
            // amount and set have kGenCount entries, so a larger operator number would index past
            // them.
            if (oper >= kGenCount) continue;
            // If a zone gives a generator twice, the later amount replaces the earlier one.
            zone.amount[oper] = amount;
            zone.set[oper] = true;
            if (oper == terminal) {
                terminated = true;
                break;  // generators after the terminal one are ignored
            }
        }
        // A zone without the terminal generator counts as global when it is the first of its
        // range; in a later position it is dropped.
        if (terminated) {
            zones->push_back(zone);
        } else if (b == firstBag) {
            *hasGlobal = true;
            *global = zone;
        }
    }
    return true;
}

}  // namespace

Sf2File::~Sf2File() {
    // map_ stays null until a mapping succeeds, so an object that never opened a file has nothing
    // to release.
    if (map_ != nullptr) munmap(const_cast<uint8_t*>(map_), mapBytes_);
}

bool Sf2File::Open(const std::string& path, std::string* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // 12 bytes are the RIFF id, the size and the form type, which Parse reads without a further
    // length check.
    if (fstat(fd, &st) != 0 || st.st_size < 12) {
        close(fd);
        *error = path + ": not a SoundFont 2 file";
        return false;
    }
    void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (map == MAP_FAILED) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    map_ = static_cast<const uint8_t*>(map);
    mapBytes_ = static_cast<size_t>(st.st_size);
    // A failed parse leaves the mapping in place; the destructor releases it.
    if (!Parse(error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool Sf2File::Parse(std::string* error) {
    if (riff::FormType(map_, mapBytes_) != "sfbk") {
        *error = "not a SoundFont 2 file";
        return false;
    }
    const uint8_t* end = map_ + std::min<size_t>(mapBytes_, 8 + static_cast<size_t>(U32(map_ + 4)));
    Chunk smpl, phdr, pbag, pgen, pmod, inst, ibag, igen, imod, shdr;
    bool ok = EachChunk(map_ + 12, end, [&](const uint8_t* head, Chunk c) {
        if (std::memcmp(head, "LIST", 4) != 0 || c.bytes < 4) return;
        // The 4 bytes skipped are the list type. It is not compared, so a sub-chunk is recognised
        // by its own id in whichever list it appears.
        EachChunk(c.data + 4, c.data + c.bytes, [&](const uint8_t* h, Chunk s) {
            if (std::memcmp(h, "smpl", 4) == 0)
                smpl = s;
            else if (std::memcmp(h, "phdr", 4) == 0)
                phdr = s;
            else if (std::memcmp(h, "pbag", 4) == 0)
                pbag = s;
            else if (std::memcmp(h, "pgen", 4) == 0)
                pgen = s;
            else if (std::memcmp(h, "pmod", 4) == 0)
                pmod = s;
            else if (std::memcmp(h, "imod", 4) == 0)
                imod = s;
            else if (std::memcmp(h, "inst", 4) == 0)
                inst = s;
            else if (std::memcmp(h, "ibag", 4) == 0)
                ibag = s;
            else if (std::memcmp(h, "igen", 4) == 0)
                igen = s;
            else if (std::memcmp(h, "shdr", 4) == 0)
                shdr = s;
        });
    });
    // The minimum sizes are two records each, one real and one terminal: 2 * 38, 2 * 22 and 2 *
    // 46. They also keep the "- 1" in the counts below from wrapping. The modulator chunks may be
    // missing.
    if (!ok || smpl.data == nullptr || phdr.bytes < 76 || inst.bytes < 44 || shdr.bytes < 92 ||
        pbag.data == nullptr || pgen.data == nullptr || ibag.data == nullptr ||
        igen.data == nullptr) {
        *error = "damaged SoundFont 2 file (chunks missing or cut short)";
        return false;
    }
    pool_ = std::span<const int16_t>(reinterpret_cast<const int16_t*>(smpl.data), smpl.bytes / 2);

    const uint32_t presetCount = phdr.bytes / 38 - 1;  // the last record is the terminal one
    for (uint32_t i = 0; i < presetCount; ++i) {
        const uint8_t* r = phdr.data + i * 38;
        Sf2Preset preset;
        preset.name = FixedName(r);
        preset.program = U16(r + 20);
        preset.bank = U16(r + 22);
        // Offset 24 holds the preset's first bag, and the same field of the next record gives the
        // end. For the last preset that next record is the terminal one.
        if (!ReadZones(pbag, pgen, pmod, U16(r + 24), U16(r + 38 + 24), kGenInstrument,
                       &preset.hasGlobal, &preset.global, &preset.zones)) {
            *error = "damaged preset zones in \"" + preset.name + "\"";
            return false;
        }
        presets_.push_back(std::move(preset));
    }
    const uint32_t instCount = inst.bytes / 22 - 1;
    for (uint32_t i = 0; i < instCount; ++i) {
        const uint8_t* r = inst.data + i * 22;
        Sf2Instrument instrument;
        instrument.name = FixedName(r);
        // The same scheme as for presets, with 22-byte records and the bag index at offset 20.
        if (!ReadZones(ibag, igen, imod, U16(r + 20), U16(r + 22 + 20), kGenSampleId,
                       &instrument.hasGlobal, &instrument.global, &instrument.zones)) {
            *error = "damaged instrument zones in \"" + instrument.name + "\"";
            return false;
        }
        instruments_.push_back(std::move(instrument));
    }
    const uint32_t sampleCount = shdr.bytes / 46 - 1;
    for (uint32_t i = 0; i < sampleCount; ++i) {
        const uint8_t* r = shdr.data + i * 46;
        Sf2Sample s;
        s.name = FixedName(r);
        s.startFrame = U32(r + 20);
        s.endFrame = U32(r + 24);
        s.loopStartFrame = U32(r + 28);
        s.loopEndFrame = U32(r + 32);
        s.sampleRate = U32(r + 36);
        s.originalKey = r[40];
        // The correction is a signed byte: 0xFB means -5 cents.
        s.pitchCorrectionCents = static_cast<int8_t>(r[41]);
        s.type = U16(r + 44);
        samples_.push_back(std::move(s));
    }
    return true;
}

// Searches in file order, so the first of two presets with equal numbers wins. The pointer refers
// to an element of presets_ and lives no longer than this object.
const Sf2Preset* Sf2File::FindPreset(uint16_t bank, uint16_t program) const {
    for (const Sf2Preset& p : presets_) {
        if (p.bank == bank && p.program == program) return &p;
    }
    return nullptr;
}

}  // namespace tovi::dlsconv
