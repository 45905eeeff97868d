/*
 * Implements the streams over a stdio file, a fixed memory block and a growable buffer, each
 * keeping its own byte position. A short read sets the end-of-file state, while reading exactly up
 * to the end does not; a successful seek clears it. In the two memory streams the position never
 * exceeds the size, and their remaining-byte arithmetic relies on that. Callers may step back one
 * byte after ReadByte, which is how the track reader returns a byte it has only looked at.
 */
#include "midi/stream.h"

#include <algorithm>
#include <cstring>

namespace tovi {

bool ByteStream::ReadByte(uint8_t& value) {
    return Read(&value, 1) == 1;
}

bool ByteStream::ReadExact(std::vector<uint8_t>& out, size_t size) {
    // Grow in blocks: a block is only kept once its bytes have arrived.
    constexpr size_t kBlockBytes = 64 * 1024;
    out.clear();
    // With 200000 bytes asked for and 70000 present, the first block brings 65536, the second 4464
    // of the 65536 wanted, and out is trimmed to 70000. At most one block beyond the real data is
    // ever added.
    while (out.size() < size) {
        const size_t want = std::min(kBlockBytes, size - out.size());
        const size_t had = out.size();
        out.resize(had + want);
        const size_t got = Read(out.data() + had, want);
        if (got < want) {
            out.resize(had + got);
            return false;
        }
    }
    return true;
}

// position_ starts at 0, which suits modes that begin at the start of the file; append modes would
// not match it. A failed open leaves file_ null, which the other methods test for.
FileByteStream::FileByteStream(const std::string& path, const char* mode)
    : file_(std::fopen(path.c_str(), mode)) {}

// The handle may already have been read from, so the position is taken from stdio once and counted
// here afterwards.
FileByteStream::FileByteStream(FILE* file) : file_(file) {
    if (file_) position_ = static_cast<int64_t>(ftello(file_));
}

FileByteStream::~FileByteStream() {
    if (file_) std::fclose(file_);
}

// fclose gives up the handle even when it fails, so file_ is cleared either way and the destructor
// cannot close it twice. A repeated call returns the first outcome again.
bool FileByteStream::Close() {
    if (!file_) return !closeFailed_;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) closeFailed_ = true;
    return ok;
}

size_t FileByteStream::Read(void* buffer, size_t size) {
    // Forgets the last single byte, so that StepBack cannot push back a byte that no longer lies
    // just before the position.
    lastByte_ = EOF;
    if (!file_) return 0;
    const size_t got = fread_unlocked(buffer, 1, size, file_);
    position_ += static_cast<int64_t>(got);
    return got;
}

bool FileByteStream::ReadByte(uint8_t& value) {
    if (!file_) return false;
    const int c = getc_unlocked(file_);
    lastByte_ = c;
    if (c == EOF) return false;
    value = static_cast<uint8_t>(c);
    ++position_;
    return true;
}

bool FileByteStream::StepBack() {
    // ungetc keeps the read buffer, where a seek would drop it.
    if (!file_ || lastByte_ == EOF) return false;
    const bool ok = std::ungetc(lastByte_, file_) != EOF;
    // Allows one step only, as stdio guarantees a single pushed-back byte.
    lastByte_ = EOF;
    if (ok) --position_;
    return ok;
}

size_t FileByteStream::Write(const void* data, size_t size) {
    if (!file_) return 0;
    const size_t written = std::fwrite(data, 1, size, file_);
    position_ += static_cast<int64_t>(written);
    return written;
}

int64_t FileByteStream::Tell() {
    return file_ ? position_ : -1;
}

bool FileByteStream::Seek(int64_t position) {
    lastByte_ = EOF;
    if (!file_ || position < 0 || fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0)
        return false;
    position_ = position;
    return true;
}

bool FileByteStream::SeekToEnd() {
    lastByte_ = EOF;
    if (!file_ || fseeko(file_, 0, SEEK_END) != 0) return false;
    position_ = static_cast<int64_t>(ftello(file_));
    return position_ >= 0;
}

// A closed or unopened file counts as ended, so loops that run until the end of file stop.
bool FileByteStream::IsEof() const {
    return !file_ || std::feof(file_) != 0;
}

bool FileByteStream::HasError() const {
    return !file_ || closeFailed_ || std::ferror(file_) != 0;
}

size_t MemoryByteStream::Read(void* buffer, size_t size) {
    // Cannot wrap around, since position_ never exceeds size_. At position 8 of 10, a read of 4
    // copies 2 bytes, moves to 10 and sets the end-of-file state.
    const size_t left = size_ - position_;
    const size_t n = std::min(left, size);
    if (n) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    if (n < size) eof_ = true;
    return n;
}

bool MemoryByteStream::ReadByte(uint8_t& value) {
    if (position_ >= size_) {
        eof_ = true;
        return false;
    }
    value = data_[position_++];
    return true;
}

bool MemoryByteStream::StepBack() {
    if (position_ == 0) return false;
    --position_;
    eof_ = false;
    return true;
}

// Writing zero bytes is no error. Any other write sets an error that seeking does not clear.
size_t MemoryByteStream::Write(const void*, size_t size) {
    if (size) error_ = true;
    return 0;
}

bool MemoryByteStream::Seek(int64_t position) {
    // The negative test comes first because the cast would turn -1 into a huge value. A position
    // equal to the size is allowed: it is the end.
    if (position < 0 || static_cast<uint64_t>(position) > size_) return false;
    position_ = static_cast<size_t>(position);
    eof_ = false;
    return true;
}

bool MemoryByteStream::SeekToEnd() {
    return Seek(static_cast<int64_t>(size_));
}

size_t BufferByteStream::Read(void* buffer, size_t size) {
    const size_t left = bytes_.size() - position_;
    const size_t n = std::min(left, size);
    if (n) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (n < size) eof_ = true;
    return n;
}

// StepBack is not overridden for this stream; the base version seeks to one byte before the
// position.
bool BufferByteStream::ReadByte(uint8_t& value) {
    if (position_ >= bytes_.size()) {
        eof_ = true;
        return false;
    }
    value = bytes_[position_++];
    return true;
}

size_t BufferByteStream::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Overwrite what lies ahead of the position (a patched length), append the rest.
    const size_t overwrite = std::min(size, bytes_.size() - position_);
    if (overwrite) std::memcpy(bytes_.data() + position_, bytes, overwrite);
    bytes_.insert(bytes_.end(), bytes + overwrite, bytes + size);
    position_ += size;
    return size;
}

bool BufferByteStream::Seek(int64_t position) {
    if (position < 0 || static_cast<uint64_t>(position) > bytes_.size()) return false;
    position_ = static_cast<size_t>(position);
    eof_ = false;
    return true;
}

bool BufferByteStream::SeekToEnd() {
    return Seek(static_cast<int64_t>(bytes_.size()));
}

}  // namespace tovi
