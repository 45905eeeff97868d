// The song file: 32 lower-case hex digits of the song digest, then the
// 2580-byte record, 2612 bytes in all. The digest is MD5 over the digest
// salt (the 26 characters of the "DigestSalt" setting and one zero byte)
// followed by the record.
//
// The file stage of opening a song: read, verify, and when the record still
// carries the sender's personal data, blank it and write the file back. The
// rewrite replaces the file atomically (a temporary file beside it, flushed
// to disk, renamed over it with the original's permissions, owner and
// group), so a failure never leaves the user's song damaged, and it replaces
// the file that was read: a link re-pointed or a file renamed over it in the
// meantime makes it refuse instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "record/song_record.h"

namespace tovi {

using SongDigest = std::array<char, kSongDigestSize>;

// `salt` is the digest salt of the installation ("DigestSalt", by default
// kDefaultDigestSalt of platform/settings/tovi_env.h); the caller passes
// it, so two salts can be used side by side.
//
// The file stage. Returns true with `record` holding the file's record,
// blanked when it carried personal data. On false `resultCode` is
// 0x80000001 (cannot be opened or read, not exactly 2612 bytes, digest
// differs) or 0x80000002 (the blanked file could not be written back; the
// file on disk is untouched). A file whose owner has no write permission
// counts as read-only and is never written. With `failOnWriteError` clear a
// failed rewrite is ignored and the blanked record is kept in memory only.
// On success `resultCode` stays 0x80000001 until the song object has built
// the song. The record is not checked here: see song/record_check.h.
// A failed rewrite's reason goes to `writeError` when given. Opening also
// removes what a killed rewrite left in the song's folder.
bool ReadSongFile(const std::string& path, std::string_view salt, bool failOnWriteError,
                  USongData& record, int32_t& resultCode, std::string* writeError = nullptr);

// Zeroes the four personal fields and writes the blank pattern into them;
// the other bytes of the record are untouched.
void BlankPersonalData(USongData& record);
// True when the four personal fields carry the blank pattern; their
// trailing bytes are not examined.
bool IsPersonalDataBlank(const USongData& record);

// The digest of `salt` (26 characters, the zero byte is added here)
// followed by `length` bytes. False only when no MD5 implementation is
// available.
bool ComputeSongDigest(std::string_view salt, const uint8_t* bytes, size_t length,
                       SongDigest& digest);

// A song file as it stands on disk, whether or not its digest holds.
struct SongFileContents {
    SongDigest digest;  // as stored
    USongData record;
    bool digestValid;  // the stored digest is the record's
};
// Reads a file of exactly 2612 bytes; never writes.
Result<SongFileContents> LoadSongFile(const std::string& path, std::string_view salt);

// Writes `record` as a complete song file with a fresh digest, atomically:
// an existing file keeps its permissions, a new one gets 0666 less the umask.
Status WriteSongFile(const std::string& path, std::string_view salt, const USongData& record);

}  // namespace tovi
