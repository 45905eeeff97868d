/*
 * Converts between integers and seven-bit groups on a ByteStream: the reader shifts groups in from
 * the top, the writer peels them off the bottom and sends them reversed.
 */
#include "midi/var_len.h"

namespace tovi {

bool ReadVarLen(ByteStream& stream, int32_t& value) {
    constexpr int kMaxBytes = 5;
    uint32_t result = 0;
    for (int count = 1;; ++count) {
        uint8_t b = 0;
        if (!stream.ReadByte(b)) {
            stream.NoteProblem("variable-length quantity cut off at byte " +
                               std::to_string(stream.Tell()));
            return false;
        }
        result = (result << 7) | (b & 0x7Fu);
        if (!(b & 0x80)) break;
        // Below 2^24 another seven bits still fit under 2^31, so the cast to int32_t at the end
        // loses nothing.
        if ((result & 0xFF000000u) != 0 || count == kMaxBytes) {
            stream.NoteProblem("variable-length quantity too long before byte " +
                               std::to_string(stream.Tell()));
            return false;
        }
    }
    value = static_cast<int32_t>(result);
    return true;
}

bool WriteVarLen(ByteStream& stream, int64_t value) {
    if (value < 0) return false;
    uint8_t groups[10];
    int count = 0;
    uint64_t rest = static_cast<uint64_t>(value);
    do {
        groups[count++] = static_cast<uint8_t>(rest & 0x7F);
        rest >>= 7;
    } while (rest != 0);
    uint8_t bytes[10];
    // 300 was split into 0x2C, 0x02 and leaves as 0x82 0x2C.
    for (int i = 0; i < count; ++i) {
        bytes[i] = groups[count - 1 - i];
        if (i + 1 < count) bytes[i] |= 0x80;
    }
    stream.Write(bytes, static_cast<size_t>(count));
    return true;
}

}  // namespace tovi
