/*
 * Makes a nameless temporary file and copies blocks to and from it at explicit offsets. Create
 * wraps the first descriptor OpenIn obtains, and the destructor closes it. Writes and reads share
 * one retry loop and leave the file position alone, so neither depends on an earlier seek.
 */
#include "playback/spill_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tovi {

int SpillFile::OpenIn(const std::string& folder) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Filesystems without unnamed files: a private name, removed at once.
    std::string name = folder + "/.tovilane-render-XXXXXX";
    // mkostemp overwrites the X's in place, so it needs a writable, terminated copy.
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    unlink(path.data());
    return fd;
}

std::optional<SpillFile> SpillFile::Create() {
    std::vector<std::string> folders;
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0')
        folders.emplace_back(tmp);
    folders.emplace_back("/var/tmp");
    folders.emplace_back("/tmp");
    // An unusable TMPDIR is not fatal: the next folder is tried.
    for (const std::string& folder : folders) {
        const int fd = OpenIn(folder);
        if (fd >= 0) return SpillFile(fd);
    }
    return std::nullopt;
}

SpillFile::~SpillFile() {
    // A moved-from object holds -1 and closes nothing.
    if (fd_ >= 0) close(fd_);
}

namespace {

// Repeats a positioned read or write until all of it is done.
template <class Byte, class Call>
bool Whole(Byte* p, uint64_t offset, size_t bytes, Call call) {
    while (bytes > 0) {
        const ssize_t n = call(p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file on a read; retrying would loop forever.
        if (n <= 0) return false;
        // After 4096 of 10000 bytes at offset 500, the next call asks for 5904 at 4596.
        p += n;
        offset += static_cast<uint64_t>(n);
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool SpillFile::WriteAt(uint64_t offset, const void* data, size_t bytes) const {
    return Whole(static_cast<const char*>(data), offset, bytes,
                 [this](const char* p, size_t n, off_t at) { return pwrite(fd_, p, n, at); });
}

bool SpillFile::ReadAt(uint64_t offset, void* data, size_t bytes) const {
    return Whole(static_cast<char*>(data), offset, bytes,
                 [this](char* p, size_t n, off_t at) { return pread(fd_, p, n, at); });
}

}  // namespace tovi
