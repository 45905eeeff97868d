/*
 * Reads, checks and writes song files, which hold a hex digest followed by the raw record. The
 * digest covers a salt and the record, so a changed record needs a new one, and EncodeSongFile
 * supplies it for both ways of writing. LoadSongFile only looks: it reports a digest mismatch as a
 * flag and leaves the file alone. ReadSongFile refuses a mismatch, and when the personal fields
 * are not blank it blanks them and rewrites the file it has just read.
 */
#include "record/song_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/atomic_file.h"
#include "foundation/input_file.h"
#include "foundation/result.h"

namespace tovi {
namespace {

constexpr uint8_t kFullWidthAsterisk[2] = {0x81, 0x96};
constexpr uint8_t kIdeographicSpace[2] = {0x81, 0x40};

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Fetched once: an implicit fetch on every digest costs more than the hash.
const EVP_MD* Md5() {
    // The result of the first call is kept for the whole run, a null one too, so a failed fetch is
    // not tried again.
    static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md5;
}

void FillPairs(uint8_t* field, size_t pairs, const uint8_t (&pair)[2]) {
    for (size_t i = 0; i < pairs; ++i) {
        field[2 * i] = pair[0];
        field[2 * i + 1] = pair[1];
    }
}

bool HoldsPairs(const uint8_t* field, size_t pairs, const uint8_t (&pair)[2]) {
    for (size_t i = 0; i < pairs; ++i)
        if (field[2 * i] != pair[0] || field[2 * i + 1] != pair[1]) return false;
    return true;
}

bool ReadAll(int fd, uint8_t* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        // A signal can interrupt the read before any byte arrives; that is no error, so the same
        // read is repeated.
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before `size` bytes were read, which fails just like a read
        // error.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The whole file for `record`: its fresh digest, then the record.
Status EncodeSongFile(std::string_view salt, const USongData& record,
                      uint8_t (&buffer)[kSongFileSize]) {
    SongDigest digest;
    if (!ComputeSongDigest(salt, RecordBytes(record), kSongRecordSize, digest))
        return Status::Fail("no MD5 implementation available");
    std::memcpy(buffer, digest.data(), kSongDigestSize);
    std::memcpy(buffer + kSongDigestSize, &record, kSongRecordSize);
    return Status::Ok();
}

// A song file the user may not write is never written: the owner's write
// bit on the file (and on the folder that really holds it, which the
// rewrite replaces an entry of) decides, so that running as root changes
// nothing. The rewrite goes to the file that was read, never to whatever
// its path names by now.
Status RewriteSongFile(const BoundFile& file, std::string_view salt, const USongData& record) {
    if (!(file.info().st_mode & S_IWUSR)) return Status::Fail("read-only file: " + file.path());
    struct stat folder;
    if (::fstat(file.folderFd(), &folder) != 0 || !(folder.st_mode & S_IWUSR))
        return Status::Fail("read-only folder: " + file.path());
    // Someone else's file that we may not write stays theirs.
    {
        // The mode bit above speaks only for the file's owner, so opening for writing asks the
        // system whether this process may write. Without O_TRUNC the content stays as it is.
        // O_NOFOLLOW refuses a symbolic link put under that name, and O_NONBLOCK keeps the open
        // from waiting on a pipe. The braces close the probe before the file is replaced.
        FdCloser probe{::openat(file.folderFd(), file.name().c_str(),
                                O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
        if (probe.fd < 0)
            return Status::Fail("cannot write " + file.path() + ": " + std::strerror(errno));
    }
    uint8_t buffer[kSongFileSize];
    if (Status encoded = EncodeSongFile(salt, record, buffer); !encoded) return encoded;
    return ReplaceBoundFile(file, buffer, sizeof buffer);
}

}  // namespace

bool ComputeSongDigest(std::string_view salt, const uint8_t* bytes, size_t length,
                       SongDigest& digest) {
    const EVP_MD* md5 = Md5();
    if (!md5) return false;
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    // The zero byte marks where the salt ends. Without it, salt "ab" with bytes "c" would give the
    // same digest as salt "a" with bytes "bc".
    const uint8_t zero = 0;
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned hashLength = 0;
    // The calls run in this order and stop at the first that fails. The length test belongs to
    // them because the loop below reads exactly 16 hash bytes and writes 32 digits.
    if (!context || !EVP_DigestInit_ex(context.get(), md5, nullptr) ||
        !EVP_DigestUpdate(context.get(), salt.data(), salt.size()) ||
        !EVP_DigestUpdate(context.get(), &zero, 1) ||
        !EVP_DigestUpdate(context.get(), bytes, length) ||
        !EVP_DigestFinal_ex(context.get(), hash, &hashLength) || hashLength != 16)
        return false;
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < 16; ++i) {
        // High half first, in lowercase: 0x3A becomes "3a". Digests are compared byte by byte, so
        // the case of the letters matters.
        digest[2 * i] = kHex[hash[i] >> 4];
        digest[2 * i + 1] = kHex[hash[i] & 0x0F];
    }
    return true;
}

void BlankPersonalData(USongData& record) {
    // The fills below write 20, 64, 20 and 200 bytes. Zeroing the whole fields first leaves no old
    // text in whatever lies behind them.
    std::memset(record.personalField1, 0, sizeof record.personalField1);
    std::memset(record.personalField2, 0, sizeof record.personalField2);
    std::memset(record.personalField3, 0, sizeof record.personalField3);
    std::memset(record.personalField4, 0, sizeof record.personalField4);
    FillPairs(record.personalField1, 10, kFullWidthAsterisk);
    std::memset(record.personalField2, '*', 64);
    FillPairs(record.personalField3, 10, kFullWidthAsterisk);
    FillPairs(record.personalField4, 100, kIdeographicSpace);
}

// Tests the same patterns and lengths that BlankPersonalData writes. The two must change together,
// or ReadSongFile would rewrite a file on each read.
bool IsPersonalDataBlank(const USongData& record) {
    if (!HoldsPairs(record.personalField1, 10, kFullWidthAsterisk)) return false;
    for (size_t i = 0; i < 64; ++i)
        if (record.personalField2[i] != '*') return false;
    return HoldsPairs(record.personalField3, 10, kFullWidthAsterisk) &&
           HoldsPairs(record.personalField4, 100, kIdeographicSpace);
}

Result<SongFileContents> LoadSongFile(const std::string& path, std::string_view salt) {
    const Result<int> opened = OpenInputFile(path);
    if (!opened) return opened.error();
    FdCloser file{*opened};
    struct stat info;
    if (::fstat(file.fd, &info) != 0)
        return Result<SongFileContents>::Fail("cannot read " + path + ": " + std::strerror(errno));
    // The exact size is required before reading, because the digest and the record are copied from
    // fixed places in the buffer.
    if (info.st_size != static_cast<off_t>(kSongFileSize))
        return Result<SongFileContents>::Fail("not a song file (" + std::to_string(info.st_size) +
                                              " bytes, a song file has " +
                                              std::to_string(kSongFileSize) + "): " + path);
    uint8_t buffer[kSongFileSize];
    if (!ReadAll(file.fd, buffer, sizeof buffer))
        return Result<SongFileContents>::Fail("cannot read " + path);
    SongFileContents contents;
    std::memcpy(contents.digest.data(), buffer, kSongDigestSize);
    std::memcpy(&contents.record, buffer + kSongDigestSize, kSongRecordSize);
    SongDigest computed;
    if (!ComputeSongDigest(salt, buffer + kSongDigestSize, kSongRecordSize, computed))
        return Result<SongFileContents>::Fail("no MD5 implementation available");
    contents.digestValid = computed == contents.digest;
    return contents;
}

bool ReadSongFile(const std::string& path, std::string_view salt, bool failOnWriteError,
                  USongData& record, int32_t& resultCode, std::string* writeError) {
    // Stands for each refusal below except a failed rewrite. Success leaves it in place too, so
    // the code has a meaning only when the function returns false.
    resultCode = kResultOutOfMemory;
    // Kept open until the rewrite, which replaces this very file.
    auto file = BoundFile::Open(path);
    if (!file) return false;
    RemoveAbandonedTemporaries(file->folderFd());
    // 32 bytes or fewer is refused without hashing; any other length than a
    // whole record is refused too, so nothing reads or writes past it.
    if (file->info().st_size != static_cast<off_t>(kSongFileSize)) return false;
    uint8_t buffer[kSongFileSize];
    if (!ReadAll(file->fd(), buffer, sizeof buffer)) return false;

    SongDigest computed;
    if (!ComputeSongDigest(salt, buffer + kSongDigestSize, kSongRecordSize, computed)) return false;
    // This must come before the blanking: the rewrite computes a fresh digest, which would make a
    // damaged record look intact from then on.
    if (std::memcmp(computed.data(), buffer, kSongDigestSize) != 0) return false;

    USongData loaded;
    std::memcpy(&loaded, buffer + kSongDigestSize, kSongRecordSize);
    if (!IsPersonalDataBlank(loaded)) {
        BlankPersonalData(loaded);
        const Status written = RewriteSongFile(*file, salt, loaded);
        // When failOnWriteError is false, a failed rewrite is passed over and the caller still
        // gets the blanked record.
        if (!written && failOnWriteError) {
            if (writeError) *writeError = written.error().message;
            resultCode = kResultOpenFailed;
            return false;
        }
    }
    // Assigned only here, so the caller's record is untouched whenever the function returns false.
    record = loaded;
    return true;
}

Status WriteSongFile(const std::string& path, std::string_view salt, const USongData& record) {
    uint8_t buffer[kSongFileSize];
    // The file is encoded completely in memory first, so a failed digest returns before anything
    // at `path` is touched.
    if (Status encoded = EncodeSongFile(salt, record, buffer); !encoded) return encoded;
    return WriteFileAtomically(path, buffer, sizeof buffer);
}

}  // namespace tovi
