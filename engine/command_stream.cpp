/*
 * Writes rendering commands into one growing byte buffer and parses them back one at a time. A
 * write reserves room at writePos_, fills in the fields, then moves writePos_ on and counts the
 * command. A periods command stays open at writePos_ while items arrive, and neither ByteCount nor
 * CommandCount includes it until ClosePeriods runs, so the writer must close it before handing the
 * stream to a reader.
 */
#include "engine/command_stream.h"

#include <new>

namespace tovi {
namespace {

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

CommandStream::CommandStream() {
    bytes_.resize(kInitialCapacity);
}

void CommandStream::Clear() {
    writePos_ = 0;
    commandCount_ = 0;
    open_ = false;
    openItems_ = 0;
}

// Grows in whole kGrowth steps: with 204860 bytes used, a 16-byte command needs 204876, so 204864
// becomes 270400. When resize throws, the old buffer and its contents remain.
bool CommandStream::Reserve(size_t bytes) {
    if (writePos_ + bytes <= bytes_.size()) return true;
    try {
        size_t capacity = bytes_.size();
        while (writePos_ + bytes > capacity) capacity += kGrowth;
        bytes_.resize(capacity);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CommandStream::Put16(size_t at, uint16_t v) {
    bytes_[at] = static_cast<uint8_t>(v);
    bytes_[at + 1] = static_cast<uint8_t>(v >> 8);
}

void CommandStream::Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes the 12 bytes that every segment command begins with; the caller fills in what follows.
void CommandStream::PutSegment(size_t at, uint16_t code, const SegmentFields& segment) {
    Put16(at, code);
    Put16(at + 2, segment.amplitude);
    Put32(at + 4, segment.offsetBytes);
    Put16(at + 8, segment.first);
    Put16(at + 10, segment.second);
}

bool CommandStream::AddSilence(uint16_t lengthSamples) {
    // An open periods command still lies at writePos_, so it must be closed first or this write
    // would land on top of it.
    ClosePeriods();
    if (!Reserve(kSilenceCommandBytes)) return false;
    Put16(writePos_, kCommandSilence);
    Put16(writePos_ + 2, lengthSamples);
    writePos_ += kSilenceCommandBytes;
    ++commandCount_;
    return true;
}

bool CommandStream::AddSegment(CommandCode code, const SegmentFields& segment,
                               uint16_t outputLength) {
    ClosePeriods();
    if (!Reserve(kSegmentCommandBytes)) return false;
    PutSegment(writePos_, code, segment);
    Put16(writePos_ + 12, outputLength);
    // Clear keeps the old bytes in the buffer, so the two spare bytes are zeroed explicitly.
    Put16(writePos_ + 14, 0);
    writePos_ += kSegmentCommandBytes;
    ++commandCount_;
    return true;
}

bool CommandStream::OpenPeriods(const SegmentFields& segment, uint16_t firstPeriod) {
    ClosePeriods();
    if (!Reserve(kPeriodsCommandBytes)) return false;
    PutSegment(writePos_, kCommandPeriods, segment);
    // Zeroes the item count and all 257 slots (2 + 514 bytes), which may hold remains of earlier
    // commands.
    for (size_t i = 12; i < kPeriodsCommandBytes; ++i) bytes_[writePos_ + i] = 0;
    open_ = true;
    openItems_ = 0;
    openSegment_ = segment;
    return AddPeriodItem(firstPeriod);
}

bool CommandStream::AddPeriodItem(uint16_t period) {
    if (!open_) return false;
    if (openItems_ == kMaxPeriodItems) {
        // A full command rolls over: OpenPeriods closes it and calls back here with openItems_ at
        // 0, so the recursion ends after one round. 300 periods become commands of 257 and 43
        // items.
        SegmentFields segment = openSegment_;
        return OpenPeriods(segment, period);
    }
    // Needs no Reserve, since OpenPeriods reserved the full 528 bytes; the last slot starts at 14
    // + 2 * 256 = 526.
    Put16(writePos_ + 14 + 2 * openItems_, period);
    ++openItems_;
    Put16(writePos_ + 12, static_cast<uint16_t>(openItems_));
    return true;
}

void CommandStream::ClosePeriods() {
    if (!open_) return;
    open_ = false;
    // Moves on by the fixed size however few items were added, so a reader can step over the
    // command without looking at its count.
    writePos_ += kPeriodsCommandBytes;
    ++commandCount_;
}

size_t ReadCommand(const uint8_t* data, size_t size, size_t pos, Command& out) {
    if (pos + 2 > size) return 0;
    const uint8_t* p = data + pos;
    out = Command{};
    out.code = Get16(p);
    size_t bytes = 0;
    switch (out.code) {
        case kCommandSilence:
            bytes = kSilenceCommandBytes;
            break;
        case kCommandUnvoiced:
        case kCommandBurst:
        case kCommandPeriod:
            bytes = kSegmentCommandBytes;
            break;
        case kCommandPeriods:
            bytes = kPeriodsCommandBytes;
            break;
        default:
            return 0;
    }
    // Checks that the whole command fits before any field beyond the code is read.
    if (pos + bytes > size) return 0;
    if (out.code == kCommandSilence) {
        out.length = Get16(p + 2);
        return bytes;
    }
    out.segment.amplitude = Get16(p + 2);
    out.segment.offsetBytes = Get32(p + 4);
    out.segment.first = Get16(p + 8);
    out.segment.second = Get16(p + 10);
    if (out.code == kCommandPeriods) {
        int count = Get16(p + 12);
        // A count beyond the items the command can hold is a damaged stream;
        // read only what is there.
        out.periodCount = count > kMaxPeriodItems ? kMaxPeriodItems : count;
        out.periods = p + 14;
    } else {
        out.length = Get16(p + 12);
        if (out.code == kCommandPeriod) {
            // The output length of a single period is also its period, so both views point at the
            // same two bytes.
            out.periodCount = 1;
            out.periods = p + 12;
        }
    }
    return bytes;
}

}  // namespace tovi
