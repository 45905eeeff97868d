// Small helpers for tests that write MIDI bytes inline.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "midi/midi_data.h"
#include "midi/stream.h"
#include "midi/track.h"

namespace tovi::test {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::string Hex(const Bytes& bytes) {
    std::string text;
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        text += cell;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// An 8-byte chunk header followed by the body.
inline Bytes Chunk(const char id[4], const Bytes& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    Bytes out;
    out.reserve(8 + body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes Header(int format, int tracks, int division) {
    return Chunk("MThd", B({format >> 8, format & 0xFF, tracks >> 8, tracks & 0xFF, division >> 8,
                            division & 0xFF}));
}

// Reads `body` as one track body; false when the reader fails.
inline bool ReadBody(const Bytes& body, CMIDITrack& track) {
    MemoryByteStream stream(body.data(), body.size());
    return track.Read(stream, static_cast<uint32_t>(body.size()));
}

inline Bytes WriteBody(const CMIDITrack& track) {
    BufferByteStream stream;
    uint32_t length = 0;
    if (!track.Write(stream, length)) return {};
    return stream.TakeBytes();
}

inline Bytes WriteFile(CMIDIData& data) {
    BufferByteStream stream;
    if (!data.Write(stream)) return {};
    return stream.TakeBytes();
}

// The status byte and the bytes WriteData gives: how an event stands in a
// file without its delta time.
inline Bytes EventBytes(const CEvent& event) {
    BufferByteStream stream;
    stream.WriteByte(event.GetStatus());
    event.WriteData(stream);
    return stream.TakeBytes();
}

}  // namespace tovi::test
