// Variable-length quantities of the Standard MIDI File: 7 bits per byte,
// most significant group first, every byte but the last with its high bit set.
#pragma once

#include <cstdint>

#include "midi/stream.h"

namespace tovi {

// Reads one quantity. Fails (value unchanged) when the stream ends inside it,
// when a byte that continues it arrives with bit 24 or above already set, or
// when a fifth byte still has its high bit set: at most five bytes are read,
// so a value never exceeds 2^31 - 1 and a run of padding bytes cannot go on.
bool ReadVarLen(ByteStream& stream, int32_t& value);

// Writes `value` in as few bytes as it needs (0 is one byte). A negative value
// fails without writing; stream errors are for the caller to test.
bool WriteVarLen(ByteStream& stream, int64_t value);

}  // namespace tovi
