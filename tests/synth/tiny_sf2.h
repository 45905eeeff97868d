// Builds a minimal SoundFont 2 file in memory: one preset (bank 0, the given
// program) whose one zone loops a sine sample over the whole keyboard, with
// the sample's root key chosen so that `rootKey` plays `rootHz`.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tovi::synth::testing {

// Appends the chunks in file order to one growing vector. Records refer to each other by index,
// and the closing records of phdr, pbag, inst and ibag mark where the range of the one before them
// stops, so a new zone or generator means raising those indices too.
inline std::vector<uint8_t> TinySoundFont(uint16_t program, double rootHz = 440.0,
                                          uint8_t rootKey = 69) {
    std::vector<uint8_t> out;
    auto u16 = [&](uint16_t v) {
        out.push_back(v & 0xFF);
        out.push_back(v >> 8);
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
    };
    auto id = [&](const char* s) { out.insert(out.end(), s, s + 4); };
    auto name20 = [&](const std::string& n) {
        std::string s = n;
        s.resize(20, '\0');
        out.insert(out.end(), s.begin(), s.end());
    };
    // Returns the position of the size field, left at zero for close to fill in. It is an index,
    // not a pointer, because out may reallocate as it grows.
    auto open = [&](const char* i, const char* type = nullptr) {
        id(i);
        size_t at = out.size();
        u32(0);
        if (type) id(type);
        return at;
    };
    // Inner chunks must be closed before outer ones, since the size counts what has been appended
    // so far. The pad byte after an odd chunk is left out of its own size but counted in its
    // parent's.
    auto close = [&](size_t at) {
        uint32_t n = static_cast<uint32_t>(out.size() - at - 4);
        std::memcpy(out.data() + at, &n, 4);
        if (n & 1) out.push_back(0);
    };

    // 100 periods of the sine at 44100 Hz, looped whole.
    const double period = 44100.0 / rootHz;
    // At 440 Hz a period is about 100.227 samples, so 100 periods round to 10023 frames and the
    // loop seam is off by at most half a sample.
    const uint32_t frames = static_cast<uint32_t>(std::lround(period * 100));
    size_t riff = open("RIFF", "sfbk");
    size_t info = open("LIST", "INFO");
    size_t c = open("ifil");
    u16(2);
    u16(1);
    close(c);
    c = open("isng");
    out.insert(out.end(), {'E', 'M', 'U', '8', '0', '0', '0', 0});
    close(c);
    c = open("INAM");
    out.insert(out.end(), {'t', 'i', 'n', 'y', 0, 0});
    close(c);
    close(info);
    size_t sdta = open("LIST", "sdta");
    c = open("smpl");
    // The 46 zero samples are the silence SoundFont 2 wants after a sample. The cast through
    // int16_t keeps the negative half of the sine, as a negative double has no defined conversion
    // to uint16_t.
    for (uint32_t i = 0; i < frames + 46; ++i) {
        double v = i < frames ? std::sin(2 * M_PI * i / period) * 16000 : 0;
        u16(static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    close(c);
    close(sdta);
    size_t pdta = open("LIST", "pdta");
    c = open("phdr");
    name20("Sine");
    u16(program);
    u16(0);
    u16(0);
    u32(0);
    u32(0);
    u32(0);
    name20("EOP");
    u16(0);
    u16(0);
    u16(1);
    u32(0);
    u32(0);
    u32(0);
    close(c);
    c = open("pbag");
    u16(0);
    u16(0);
    u16(1);
    u16(0);
    close(c);
    c = open("pmod");
    for (int i = 0; i < 10; ++i) out.push_back(0);
    close(c);
    c = open("pgen");
    u16(41);
    u16(0);
    u16(0);
    u16(0);
    close(c);
    c = open("inst");
    name20("SineInst");
    u16(0);
    name20("EOI");
    u16(1);
    close(c);
    c = open("ibag");
    u16(0);
    u16(0);
    // Must equal the number of igen records before the closing one, here three.
    u16(3);
    u16(0);
    close(c);
    c = open("imod");
    for (int i = 0; i < 10; ++i) out.push_back(0);
    close(c);
    c = open("igen");
    u16(54);
    u16(1);  // loop continuously
    u16(58);
    u16(rootKey);  // root key
    u16(53);
    u16(0);  // sample 0
    u16(0);
    u16(0);
    close(c);
    c = open("shdr");
    name20("sine");
    u32(0);
    // Start, end, loop start and loop end count samples, so the loop spans the whole sine and
    // leaves out the zeros.
    u32(frames);
    u32(0);
    u32(frames);
    u32(44100);
    out.push_back(rootKey);
    out.push_back(0);
    u16(0);
    u16(1);
    name20("EOS");
    u32(0);
    u32(0);
    u32(0);
    u32(0);
    u32(0);
    out.push_back(0);
    out.push_back(0);
    u16(0);
    u16(0);
    close(c);
    close(pdta);
    close(riff);
    return out;
}

}  // namespace tovi::synth::testing
