// The rendering commands of one phoneme sequence: what prosody writes and
// the wave renderer reads.
//
// Every command starts with a 16-bit code; all numbers are little-endian.
// Sample positions are in bytes of 16-bit samples (sample index × 2),
// lengths in samples, amplitudes in 1/1024.
//
// Owned by the engine; written and read by the one thread that renders it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/allocation.h"

namespace tovi {

enum CommandCode : uint16_t {
    kCommandUnvoiced = 129,  // an unvoiced segment ("S")
    kCommandBurst = 130,     // a burst ("P")
    kCommandPeriod = 132,    // one pitch period ("W")
    kCommandPeriods = 136,   // one segment repeated over several output periods
    kCommandSilence = 224,
};

inline constexpr size_t kSilenceCommandBytes = 4;
inline constexpr size_t kSegmentCommandBytes = 16;
inline constexpr size_t kPeriodsCommandBytes = 528;
inline constexpr int kMaxPeriodItems = 257;

// A segment of the wave data and how it is to be used.
struct SegmentFields {
    uint16_t amplitude = 0;    // gain, 1/1024
    uint32_t offsetBytes = 0;  // start of the segment in the wave data
    uint16_t first = 0;        // samples before the segment's centre
    uint16_t second = 0;       // samples from the centre on
};

// One command as the renderer reads it. `periods` points into the stream
// and stays valid while the stream is not written.
struct Command {
    uint16_t code = 0;
    uint16_t length = 0;  // silence, unvoiced, burst: output samples
    SegmentFields segment;
    int periodCount = 0;               // 132: 1; 136: its item count
    const uint8_t* periods = nullptr;  // periodCount little-endian u16 lengths

    uint16_t Period(int k) const {
        return static_cast<uint16_t>(periods[2 * k] | (periods[2 * k + 1] << 8));
    }
};

class CommandStream {
  public:
    static constexpr size_t kInitialCapacity = 204864;
    static constexpr size_t kGrowth = 65536;

    CommandStream();
    virtual ~CommandStream() = default;

    // Forgets every command; the buffer is kept.
    void Clear();

    // Each Add returns false when memory runs out (the stream is unchanged).
    bool AddSilence(uint16_t lengthSamples);
    // 129, 130 or 132; `outputLength` is the output samples (132: the period).
    bool AddSegment(CommandCode code, const SegmentFields& segment, uint16_t outputLength);

    // A 136 command is opened, given its items, and closed; only closing
    // counts it. Opening while one is open closes that one first. When an
    // open command already holds kMaxPeriodItems items, the next item
    // continues in a new command on the same segment, so no period is lost.
    bool OpenPeriods(const SegmentFields& segment, uint16_t firstPeriod);
    bool AddPeriodItem(uint16_t period);
    void ClosePeriods();  // nothing when none is open
    bool IsOpen() const { return open_; }

    const uint8_t* Data() const { return bytes_.data(); }
    uint32_t ByteCount() const { return static_cast<uint32_t>(writePos_); }
    int CommandCount() const { return commandCount_; }
    size_t Capacity() const { return bytes_.size(); }

  private:
    bool Reserve(size_t bytes);
    void Put16(size_t at, uint16_t v);
    void Put32(size_t at, uint32_t v);
    void PutSegment(size_t at, uint16_t code, const SegmentFields& segment);

    EngineVector<uint8_t> bytes_;
    size_t writePos_ = 0;
    int commandCount_ = 0;
    bool open_ = false;
    int openItems_ = 0;
    SegmentFields openSegment_;
};

// Reads the command at `pos` of `data` (holding `size` bytes) into `out`
// and returns its size in bytes; 0 when the bytes there are no complete,
// known command (the stream ends there).
size_t ReadCommand(const uint8_t* data, size_t size, size_t pos, Command& out);

}  // namespace tovi
