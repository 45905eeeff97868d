// The 8-byte chunk header of a Standard MIDI File and the "MThd" body.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "midi/stream.h"

namespace tovi {

class CMIDIChunk {
  public:
    CMIDIChunk() = default;
    CMIDIChunk(const char id[4], uint32_t length);
    virtual ~CMIDIChunk() = default;

    // Compared as four raw bytes.
    bool IsId(const char id[4]) const;
    const std::array<uint8_t, 4>& GetId() const { return id_; }
    // The id for messages: printable bytes as they are, others as \xNN.
    std::string GetIdText() const;
    uint32_t GetLength() const { return length_; }
    void SetLength(uint32_t length) { length_ = length; }

    // 4 id bytes and the length, big-endian. False on a short read.
    bool Read(ByteStream& stream);
    // False when the stream reports an error.
    bool Write(ByteStream& stream) const;

  private:
    std::array<uint8_t, 4> id_{};
    uint32_t length_ = 0;
};

class CMIDIHeader {
  public:
    CMIDIHeader() = default;
    CMIDIHeader(uint16_t format, uint16_t trackCount, uint16_t division)
        : format_(format), trackCount_(trackCount), division_(division) {}
    virtual ~CMIDIHeader() = default;

    uint16_t GetFormat() const { return format_; }
    void SetFormat(uint16_t format) { format_ = format; }
    // As read; the writer sets it from the actual number of tracks.
    uint16_t GetTrackCount() const { return trackCount_; }
    void SetTrackCount(uint16_t count) { trackCount_ = count; }
    // Ticks per quarter note.
    uint16_t GetDivision() const { return division_; }
    void SetDivision(uint16_t division) { division_ = division; }

    // The body of an "MThd" chunk of `length` bytes: false when length is
    // below 6 or a field is cut off. Bytes past the first 6 are not consumed.
    bool Read(ByteStream& stream, uint32_t length);
    // With the chunk header "MThd", length 6, first when asked.
    bool Write(ByteStream& stream, bool withChunkHeader) const;

  private:
    uint16_t format_ = 0;
    uint16_t trackCount_ = 0;
    uint16_t division_ = 0;
};

}  // namespace tovi
