/*
 * Converts the leading fields of a MIDI file between stream bytes and members: an id with a
 * length, and a body of three 16-bit numbers. Both readers collect bytes in locals and assign
 * members last, so a failed read leaves the object unchanged, though the stream may have moved on.
 * Values are built and split by shifts, so the host's byte order plays no part.
 */
#include "midi/chunk.h"

#include <cstdio>
#include <cstring>

namespace tovi {

// Needs four readable bytes at id and no terminator; with a literal such as "MThd" the closing
// zero is ignored.
CMIDIChunk::CMIDIChunk(const char id[4], uint32_t length) : length_(length) {
    std::memcpy(id_.data(), id, 4);
}

bool CMIDIChunk::IsId(const char id[4]) const {
    return std::memcmp(id_.data(), id, 4) == 0;
}

std::string CMIDIChunk::GetIdText() const {
    std::string text;
    for (uint8_t b : id_) {
        if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else {
            // The longest result is four characters and the terminator, as in \x0A, so it fits.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            text += hex;
        }
    }
    return text;
}

bool CMIDIChunk::Read(ByteStream& stream) {
    std::array<uint8_t, 4> id{};
    uint8_t length[4];
    if (stream.Read(id.data(), 4) < 4 || stream.Read(length, 4) < 4) {
        stream.NoteProblem("chunk header cut off at byte " + std::to_string(stream.Tell()));
        return false;
    }
    id_ = id;
    // Bytes 00 00 01 02 give 258. Widening to uint32_t first keeps a top byte of 0x80 or more out
    // of an int's sign bit.
    length_ = (uint32_t{length[0]} << 24) | (uint32_t{length[1]} << 16) |
              (uint32_t{length[2]} << 8) | length[3];
    return true;
}

bool CMIDIChunk::Write(ByteStream& stream) const {
    const uint8_t bytes[8] = {id_[0],
                              id_[1],
                              id_[2],
                              id_[3],
                              static_cast<uint8_t>(length_ >> 24),
                              static_cast<uint8_t>(length_ >> 16),
                              static_cast<uint8_t>(length_ >> 8),
                              static_cast<uint8_t>(length_)};
    stream.Write(bytes, sizeof bytes);
    return !stream.HasError();
}

bool CMIDIHeader::Read(ByteStream& stream, uint32_t length) {
    // Tested before the first read, so a refused length consumes nothing.
    if (length < 6) {
        stream.NoteProblem("header chunk of " + std::to_string(length) +
                           " bytes, at least 6 needed");
        return false;
    }
    uint16_t fields[3];
    for (uint16_t& field : fields) {
        uint8_t bytes[2];
        if (stream.Read(bytes, 2) < 2) {
            stream.NoteProblem("header chunk cut off at byte " + std::to_string(stream.Tell()));
            return false;
        }
        field = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    }
    format_ = fields[0];
    trackCount_ = fields[1];
    division_ = fields[2];
    return true;
}

bool CMIDIHeader::Write(ByteStream& stream, bool withChunkHeader) const {
    // The 6 must match the size of the body array below.
    if (withChunkHeader && !CMIDIChunk("MThd", 6).Write(stream)) return false;
    const uint8_t bytes[6] = {
        static_cast<uint8_t>(format_ >> 8),     static_cast<uint8_t>(format_),
        static_cast<uint8_t>(trackCount_ >> 8), static_cast<uint8_t>(trackCount_),
        static_cast<uint8_t>(division_ >> 8),   static_cast<uint8_t>(division_)};
    stream.Write(bytes, sizeof bytes);
    return !stream.HasError();
}

}  // namespace tovi
