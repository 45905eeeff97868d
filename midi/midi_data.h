// A Standard MIDI File in memory: a header and the tracks it owns.
//
// Reading appends every "MTrk" chunk as a track, whatever the header's format
// and track count say, and skips chunks of other types. A failed read gives
// false and leaves the object as it was before the call; GetLastError() then
// names the problem. Writing back-patches each track's length and sets the
// header's track count from the tracks held.
//
// Not locked: one thread builds or loads a score; others only read it after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "foundation/ref_cnt.h"
#include "midi/chunk.h"
#include "midi/stream.h"
#include "midi/track.h"

namespace tovi {

class CMIDIData {
  public:
    CMIDIData() = default;
    // Track count 0; generated scores use (0, 480).
    CMIDIData(uint16_t format, uint16_t division) : header_(format, 0, division) {}
    CMIDIData(const CMIDIData&) = delete;
    CMIDIData& operator=(const CMIDIData&) = delete;
    virtual ~CMIDIData() = default;

    virtual CMIDIHeader& GetHeader() { return header_; }
    // A plain Standard MIDI File. False when it cannot be opened or read.
    virtual bool LoadFile(const std::string& path);
    // False for fewer than 4 bytes or a block that does not begin "MThd".
    virtual bool LoadMemory(const uint8_t* bytes, size_t size);
    virtual bool Read(ByteStream& stream);
    // Written to a temporary file beside `path` and renamed over it
    // (foundation/atomic_file.h), so a failure leaves no partial file and an
    // earlier file intact.
    virtual bool SaveFile(const std::string& path);
    virtual bool Write(ByteStream& stream);
    virtual ObjectPtrArray<CMIDITrack>& GetTracks() { return tracks_; }
    // Null when index is not below the number of tracks.
    virtual CMIDITrack* GetTrack(uint32_t index) const;
    // A new track, owned by the caller, sharing every event of every track,
    // tracks in order, then sorted (stably) by time.
    virtual CMIDITrack* MergeTracks() const;
    // The object becomes the track's owner.
    virtual void AddTrack(CMIDITrack* track);
    virtual bool ReadHeader(ByteStream& stream, uint32_t length);
    virtual bool ReadTrack(ByteStream& stream, uint32_t length);
    // Skips the body of a chunk of another type: exactly `length` bytes.
    virtual bool SkipChunk(ByteStream& stream, uint32_t length);

    const CMIDIHeader& GetHeader() const { return header_; }
    int GetTrackCount() const { return tracks_.GetCount(); }
    // Why the last load, read or save failed (empty after a success).
    const std::string& GetLastError() const { return lastError_; }

  protected:
    void SetLastError(std::string text) { lastError_ = std::move(text); }

  private:
    CMIDIHeader header_;
    ObjectPtrArray<CMIDITrack> tracks_;
    std::string lastError_;
};

// Score components and generated scores: LoadFile reads a scrambled ".mi_"
// file (foundation/scramble.h) holding a Standard MIDI File.
class CToviMIDIData : public CMIDIData {
  public:
    using CMIDIData::CMIDIData;
    // False when the file cannot be read, is empty or is not a Standard MIDI
    // File once unscrambled.
    bool LoadFile(const std::string& path) override;
};

// Writes `data` scrambled with the current key (GetScrambleKey), atomically
// as SaveFile does: the form CToviMIDIData::LoadFile reads. The kit builder's
// writer. `error` receives the reason on failure when given.
bool SaveScrambledMIDIFile(CMIDIData& data, const std::string& path, std::string* error = nullptr);

}  // namespace tovi
