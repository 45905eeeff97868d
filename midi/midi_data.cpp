/*
 * Loads and saves whole MIDI files by walking their chunks over a ByteStream. Every load ends in
 * CMIDIData::Read, where a ChunkReader finds the chunks and hands each body back to the virtual
 * ReadHeader, ReadTrack or SkipChunk; Read then undoes everything if any of them fails. Saving
 * runs Write into a memory buffer, because track lengths are patched in afterwards, and only a
 * complete result goes to the file. The scrambled variants wrap the same two paths: bytes are
 * unscrambled before LoadMemory and scrambled after Write.
 */
#include "midi/midi_data.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/atomic_file.h"
#include "foundation/input_file.h"
#include "foundation/result.h"
#include "foundation/scramble.h"

namespace tovi {
namespace {

constexpr uint32_t kHeaderBytes = 6;  // format, track count, division

// Reads the chunks in the order the file holds them; see CMIDIData::Read.
class ChunkReader {
  public:
    ChunkReader(CMIDIData& data, ByteStream& stream) : data_(data), stream_(stream) {}

    // On false, tracks read so far are still in data_; Read, the caller, removes them again.
    bool Run() {
        CMIDIChunk chunk;
        if (!chunk.Read(stream_)) return false;
        // Any other first chunk is not read as a header: reading goes on right
        // after its 8-byte chunk header.
        if (chunk.IsId("MThd")) {
            if (!data_.ReadHeader(stream_, chunk.GetLength())) return false;
            // A longer header may carry fields of a later version; they are skipped.
            if (chunk.GetLength() > kHeaderBytes &&
                !data_.SkipChunk(stream_, chunk.GetLength() - kHeaderBytes)) {
                Prefix("header chunk: ");
                return false;
            }
        }

        // The size is measured once by seeking to the end and back. The end-of-file state is set
        // only by a read that asks for too much, so without the size the loop would try one more
        // chunk header after the last chunk and fail on a complete file.
        const int64_t here = stream_.Tell();
        if (here < 0 || !stream_.SeekToEnd()) return StreamFault();
        const int64_t size = stream_.Tell();
        if (size < 0 || !stream_.Seek(here)) return StreamFault();

        // Counts only the tracks of this read, for the error text. It differs from the index in
        // data_ when the object already held tracks.
        int trackIndex = 0;
        while (!stream_.IsEof() && stream_.Tell() < size) {
            const int64_t chunkAt = stream_.Tell();
            if (!chunk.Read(stream_)) return false;
            if (chunk.IsId("MTrk")) {
                if (!data_.ReadTrack(stream_, chunk.GetLength())) {
                    Prefix("track " + std::to_string(trackIndex) + " (chunk at byte " +
                           std::to_string(chunkAt) + "): ");
                    return false;
                }
                ++trackIndex;
            } else if (!data_.SkipChunk(stream_, chunk.GetLength())) {
                Prefix("chunk \"" + chunk.GetIdText() + "\" at byte " + std::to_string(chunkAt) +
                       ": ");
                return false;
            }
        }
        return true;
    }

    std::string Problem() const {
        if (!prefix_.empty()) return prefix_ + stream_.Problem();
        return stream_.Problem().empty() ? "not a readable Standard MIDI File" : stream_.Problem();
    }

  private:
    bool StreamFault() {
        stream_.NoteProblem("the stream cannot seek");
        return false;
    }
    // Problem() joins the prefix to the stream's text, so a failure that recorded nothing gets a
    // general text first; otherwise the message would end at the colon.
    void Prefix(std::string text) {
        if (stream_.Problem().empty()) stream_.NoteProblem("read failed");
        prefix_ = std::move(text);
    }

    CMIDIData& data_;
    ByteStream& stream_;
    std::string prefix_;
};

}  // namespace

bool CMIDIData::LoadFile(const std::string& path) {
    const Result<FILE*> file = OpenInputStream(path);
    if (!file) {
        SetLastError(file.error().message);
        return false;
    }
    // The stream owns the handle from here on and closes it on return, whether or not Read
    // succeeds.
    FileByteStream stream(*file);
    return Read(stream);
}

bool CMIDIData::LoadMemory(const uint8_t* bytes, size_t size) {
    // The size is tested before memcmp, which would otherwise read past a block shorter than 4
    // bytes.
    if (!bytes || size < 4 || std::memcmp(bytes, "MThd", 4) != 0) {
        SetLastError(size < 4 ? "too short for a Standard MIDI File"
                              : "not a Standard MIDI File (it does not begin with \"MThd\")");
        return false;
    }
    MemoryByteStream stream(bytes, size);
    return Read(stream);
}

bool CMIDIData::Read(ByteStream& stream) {
    lastError_.clear();
    // A failed read gives the object back as it was: a half-read file would
    // otherwise shift the track numbers of a later successful read.
    const CMIDIHeader savedHeader = header_;
    const size_t savedTracks = tracks_.Items().size();
    ChunkReader reader(*this, stream);
    if (reader.Run()) return true;
    header_ = savedHeader;
    auto& items = tracks_.Items();
    // Tracks are only ever appended during a read, so cutting the list back to its old size is
    // enough. The items are plain pointers that resize would drop without freeing. With 2 tracks
    // held and 3 more read before the failure, items 2 to 4 are deleted and the size returns to 2.
    for (size_t i = savedTracks; i < items.size(); ++i) delete items[i];
    items.resize(savedTracks);
    lastError_ = reader.Problem();
    return false;
}

bool CMIDIData::SaveFile(const std::string& path) {
    // Written whole in memory first, so that a failure leaves the file as it was.
    BufferByteStream stream;
    if (!Write(stream)) {
        lastError_ = stream.Problem().empty() ? "cannot write the MIDI data" : stream.Problem();
        return false;
    }
    const Status saved = WriteFileAtomically(path, stream.Bytes().data(), stream.Bytes().size());
    lastError_ = saved ? std::string() : saved.error().message;
    return saved.ok();
}

bool CMIDIData::Write(ByteStream& stream) {
    // The header stores the count in 16 bits; without this test 65536 tracks would be cast to 0.
    if (tracks_.GetCount() > std::numeric_limits<uint16_t>::max()) {
        stream.NoteProblem("more than 65535 tracks");
        return false;
    }
    header_.SetTrackCount(static_cast<uint16_t>(tracks_.GetCount()));
    if (!header_.Write(stream, true)) return false;
    for (const CMIDITrack* track : tracks_.Items()) {
        if (!track) continue;
        // The length is known only after the body is written, so the chunk header goes out with
        // length 0 and is written again over itself. With a chunk at byte 14 and a 20-byte body,
        // end is 14 + 8 + 20 = 42: seek to 14, rewrite the 8 bytes, return to 42 for the next
        // track. The stream must therefore be able to seek back and overwrite.
        const int64_t chunkAt = stream.Tell();
        if (chunkAt < 0 || !CMIDIChunk("MTrk", 0).Write(stream)) return false;
        uint32_t length = 0;
        if (!track->Write(stream, length)) return false;
        const int64_t end = stream.Tell();
        if (end < 0 || !stream.Seek(chunkAt) || !CMIDIChunk("MTrk", length).Write(stream) ||
            !stream.Seek(end))
            return false;
    }
    return !stream.HasError();
}

CMIDITrack* CMIDIData::GetTrack(uint32_t index) const {
    if (index >= tracks_.Items().size()) return nullptr;
    return tracks_.Items()[index];
}

CMIDITrack* CMIDIData::MergeTracks() const {
    auto* merged = new CMIDITrack;
    for (const CMIDITrack* track : tracks_.Items()) {
        if (!track) continue;
        for (CEvent* event : track->GetEvents().Items()) merged->AddEvent(event);
    }
    // Sort renumbers the order value of the events, and these are shared, so the source tracks'
    // events carry the merged numbering afterwards. The sequence of items in the source tracks
    // does not change. Events at equal times stay in track order.
    merged->Sort();
    return merged;
}

void CMIDIData::AddTrack(CMIDITrack* track) {
    tracks_.Add(track);
}

bool CMIDIData::ReadHeader(ByteStream& stream, uint32_t length) {
    return header_.Read(stream, length);
}

// The track joins tracks_ only once it has been read completely; a failed one is deleted here and
// never needs undoing in Read.
bool CMIDIData::ReadTrack(ByteStream& stream, uint32_t length) {
    auto* track = new CMIDITrack;
    if (!track->Read(stream, length)) {
        delete track;
        return false;
    }
    AddTrack(track);
    return true;
}

// Reads the bytes instead of seeking over them, since a file can be positioned past its end
// without an error and a truncated chunk would go unnoticed. For length 3000 the blocks are 1024,
// 1024 and 952; if only 500 bytes of the last one exist, the message reports 3000 - 952 + 500 =
// 2548.
bool CMIDIData::SkipChunk(ByteStream& stream, uint32_t length) {
    uint8_t block[1024];
    uint32_t left = length;
    while (left > 0) {
        const size_t want = left < sizeof block ? left : sizeof block;
        const size_t got = stream.Read(block, want);
        if (got < want || stream.HasError()) {
            stream.NoteProblem("chunk declares " + std::to_string(length) +
                               " bytes but the data ends after " +
                               std::to_string(length - left + got));
            return false;
        }
        left -= static_cast<uint32_t>(got);
    }
    return true;
}

bool CToviMIDIData::LoadFile(const std::string& path) {
    uint8_t* block = nullptr;
    size_t size = 0;
    std::string openError;
    const int32_t result = LoadScrambledFile(path, &block, &size, &openError);
    if (result < 0) {
        if (result == kResultOpenFailed)
            SetLastError(openError);
        else if (result == kResultOutOfMemory)
            SetLastError("cannot read " + path + " (out of memory or not a readable file)");
        else
            SetLastError("cannot read " + path);
        return false;
    }
    // A successful load can still deliver nothing; a block that was handed over is freed even when
    // its size is 0.
    if (!block || size == 0) {
        if (block) FreeScrambledData(block);
        SetLastError(path + " is empty");
        return false;
    }
    // The result is kept so that the block is freed on both outcomes, after LoadMemory has
    // finished with it.
    const bool ok = LoadMemory(block, size);
    FreeScrambledData(block);
    return ok;
}

bool SaveScrambledMIDIFile(CMIDIData& data, const std::string& path, std::string* error) {
    BufferByteStream plain;
    if (!data.Write(plain)) {
        if (error)
            *error = plain.Problem().empty() ? "cannot write the MIDI data" : plain.Problem();
        return false;
    }
    std::vector<uint8_t> bytes = plain.TakeBytes();
    // Scrambles in place: source and destination are the same buffer, which TakeBytes moved out of
    // the stream.
    ScrambleBytes(bytes.data(), bytes.size(), bytes.data(), GetScrambleKey());
    const Status saved = WriteFileAtomically(path, bytes.data(), bytes.size());
    if (!saved && error) *error = saved.error().message;
    return saved.ok();
}

}  // namespace tovi
