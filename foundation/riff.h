// The one walker over RIFF chunks (DLS collections, SoundFont 2 files): a
// chunk is a four-character id, a 32-bit little-endian size and that many
// bytes, padded to an even length. Bounds-checked: a chunk is visited only
// when its whole body lies inside the span walked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovi::riff {

inline uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct Chunk {
    const uint8_t* header = nullptr;  // the id, then the size
    const uint8_t* data = nullptr;    // the body
    uint32_t bytes = 0;               // of the body, without the pad byte

    std::string_view id() const { return {reinterpret_cast<const char*>(header), 4}; }
    // A "RIFF" or "LIST" chunk long enough to name its type: its body is the
    // type, then the chunks it holds.
    bool IsList() const { return (id() == "LIST" || id() == "RIFF") && bytes >= 4; }
    std::string_view ListType() const { return {reinterpret_cast<const char*>(data), 4}; }
    const uint8_t* ListData() const { return data + 4; }
    uint32_t ListBytes() const { return bytes - 4; }
};

// Calls visit(chunk) for each chunk of [data, data + bytes), in order. False
// when a chunk's size runs past the end (nothing from there on is visited);
// a missing pad byte after the last chunk, or fewer than 8 bytes left over,
// ends the walk as complete.
template <class Visit>
bool EachChunk(const uint8_t* data, size_t bytes, Visit visit) {
    size_t at = 0;
    while (bytes - at >= 8) {
        const uint32_t size = ReadU32(data + at + 4);
        if (size > bytes - at - 8) return false;
        visit(Chunk{data + at, data + at + 8, size});
        at += 8 + static_cast<size_t>(size);
        if (size & 1) {
            if (at == bytes) break;
            ++at;
        }
    }
    return true;
}

// The form type of a RIFF file ("DLS ", "sfbk", ...), or empty when `data`
// does not start with a RIFF header.
inline std::string_view FormType(const uint8_t* data, size_t bytes) {
    if (bytes < 12 || std::string_view(reinterpret_cast<const char*>(data), 4) != "RIFF") return {};
    return {reinterpret_cast<const char*>(data) + 8, 4};
}

}  // namespace tovi::riff
