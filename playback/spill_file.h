// A scratch file for audio rendered ahead of where the mix has reached: it
// has no name (it is gone when closed, even after a crash), only this user
// can read it, and it lives on disk rather than in the process's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tovi {

class SpillFile {
  public:
    // In $TMPDIR when set, else /var/tmp, else /tmp; none when no such
    // folder takes a file.
    static std::optional<SpillFile> Create();
    SpillFile(SpillFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SpillFile& operator=(SpillFile&&) = delete;
    SpillFile(const SpillFile&) = delete;
    ~SpillFile();

    // Whole writes and reads at a byte offset; false on any failure (a full
    // disk, a short read).
    bool WriteAt(uint64_t offset, const void* data, size_t bytes) const;
    bool ReadAt(uint64_t offset, void* data, size_t bytes) const;

  private:
    explicit SpillFile(int fd) : fd_(fd) {}
    static int OpenIn(const std::string& folder);
    int fd_ = -1;
};

}  // namespace tovi
