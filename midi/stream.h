// The byte streams the MIDI reader and writer work on: raw bytes, no text
// translation, a position that can be read and set, an end-of-file state and
// an error state. Three kinds: a file, a read-only view of a memory block, and
// a growable buffer (for writing into memory).
//
// Reads never go past the end of what the stream holds: a read asks for n
// bytes and gets the ones that exist; asking for more than remain sets the
// end-of-file state (as C stdio does), so the caller sees a short read.
//
// A stream also carries the first problem a reader met (a text such as
// "meta event 0x51 at byte 30: length 2, 3 required"), so a caller that gets
// false from a reader can say what was wrong. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tovi {

class ByteStream {
  public:
    ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;
    virtual ~ByteStream() = default;

    // Returns the number of bytes delivered; fewer than `size` at the end of
    // the stream (end-of-file state set) or on an error (error state set).
    virtual size_t Read(void* buffer, size_t size) = 0;
    // Returns the number of bytes written; fewer sets the error state.
    virtual size_t Write(const void* data, size_t size) = 0;
    // Current position in bytes from the start; -1 when it cannot be told.
    virtual int64_t Tell() = 0;
    // Moves to an absolute position and clears the end-of-file state; false
    // (position unchanged) for a position the stream cannot hold.
    virtual bool Seek(int64_t position) = 0;
    virtual bool SeekToEnd() = 0;
    virtual bool IsEof() const = 0;
    virtual bool HasError() const = 0;

    // One byte; false at the end of the stream or on an error.
    virtual bool ReadByte(uint8_t& value);
    // Steps back over the byte the last ReadByte delivered, so that it is read
    // again next. Only valid right after a successful ReadByte.
    virtual bool StepBack() { return Seek(Tell() - 1); }
    bool WriteByte(uint8_t value) { return Write(&value, 1) == 1; }

    // Reads exactly `size` bytes into `out` (replacing its contents), growing
    // it only as bytes arrive, so a length that a file merely claims never
    // becomes an allocation. False on a short read; `out` then holds what came.
    bool ReadExact(std::vector<uint8_t>& out, size_t size);

    // The first problem recorded wins; later ones are usually consequences.
    void NoteProblem(const std::string& text) {
        if (problem_.empty()) problem_ = text;
    }
    // For a caller that knows a better account of the same fault.
    void ReplaceProblem(const std::string& text) { problem_ = text; }
    const std::string& Problem() const { return problem_; }

  private:
    std::string problem_;
};

// A stdio file. Opened by the caller's choice of mode; the stream owns the
// handle and closes it when destroyed.
class FileByteStream : public ByteStream {
  public:
    // mode as for fopen, always binary: "rb", "wb", "w+b".
    FileByteStream(const std::string& path, const char* mode);
    // Takes ownership of an open handle.
    explicit FileByteStream(FILE* file);
    ~FileByteStream() override;

    bool IsOpen() const { return file_ != nullptr; }
    // Flushes and closes; false when buffered data could not be written.
    bool Close();

    size_t Read(void* buffer, size_t size) override;
    size_t Write(const void* data, size_t size) override;
    int64_t Tell() override;
    bool Seek(int64_t position) override;
    bool SeekToEnd() override;
    bool IsEof() const override;
    bool HasError() const override;
    bool ReadByte(uint8_t& value) override;
    bool StepBack() override;

  private:
    FILE* file_ = nullptr;
    int lastByte_ = EOF;
    // Kept here rather than asked of stdio: the reader tells the position
    // once per event, and every byte passes through this class anyway.
    int64_t position_ = 0;
    bool closeFailed_ = false;
};

// A read-only view of a memory block the caller keeps alive. Writing fails.
class MemoryByteStream : public ByteStream {
  public:
    MemoryByteStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t Read(void* buffer, size_t size) override;
    size_t Write(const void* data, size_t size) override;
    int64_t Tell() override { return static_cast<int64_t>(position_); }
    bool Seek(int64_t position) override;
    bool SeekToEnd() override;
    bool IsEof() const override { return eof_; }
    bool HasError() const override { return error_; }
    bool ReadByte(uint8_t& value) override;
    bool StepBack() override;

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    bool eof_ = false;
    bool error_ = false;
};

// A growable buffer that can be written, sought back into (to patch a
// length) and read. Seeking is allowed up to the current size.
class BufferByteStream : public ByteStream {
  public:
    BufferByteStream() = default;
    explicit BufferByteStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t> TakeBytes() { return std::move(bytes_); }

    size_t Read(void* buffer, size_t size) override;
    size_t Write(const void* data, size_t size) override;
    int64_t Tell() override { return static_cast<int64_t>(position_); }
    bool Seek(int64_t position) override;
    bool SeekToEnd() override;
    bool IsEof() const override { return eof_; }
    bool HasError() const override { return false; }
    bool ReadByte(uint8_t& value) override;

  private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
    bool eof_ = false;
};

}  // namespace tovi
