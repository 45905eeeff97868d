/*
 * Turns a path into a descriptor, a stdio stream or a byte vector. Each route passes through
 * OpenInputFileAt, which opens first and then tests the type on the open descriptor, so the file
 * tested is the very one read later. Failures come back as a Result whose text names the path, and
 * by then the descriptor has been closed.
 */
#include "foundation/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovi {

Result<int> OpenInputFileAt(int folderFd, const std::string& name, const std::string& shownPath,
                            int flags) {
    // Non-blocking only for the open itself, so that a FIFO cannot hold it.
    const int fd =
        ::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
    if (fd < 0) return Result<int>::Fail("cannot open " + shownPath + ": " + std::strerror(errno));
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        return Result<int>::Fail(folder ? shownPath + " is a folder"
                                        : "not a regular file: " + shownPath);
    }
    const int status = ::fcntl(fd, F_GETFL);
    // Clears only the non-blocking bit and writes the other status flags back as they were.
    if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

Result<int> OpenInputFile(const std::string& path) {
    return OpenInputFileAt(AT_FDCWD, path, path);
}

Result<std::FILE*> OpenInputStream(const std::string& path) {
    const Result<int> fd = OpenInputFile(path);
    if (!fd) return fd.error();
    std::FILE* file = ::fdopen(*fd, "rb");
    if (!file) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(*fd);
        return Result<std::FILE*>::Fail("cannot open " + path + ": " + std::strerror(error));
    }
    return file;
}

Result<std::vector<uint8_t>> ReadInputFile(const std::string& path) {
    using Bytes = std::vector<uint8_t>;
    const Result<int> fd = OpenInputFile(path);
    if (!fd) return fd.error();
    Bytes bytes;
    struct stat info;
    // The size only saves reallocations; the loop below reads until end of file, so a file that
    // grows or shrinks meanwhile still gives what is really there.
    if (::fstat(*fd, &info) == 0 && info.st_size > 0)
        bytes.reserve(static_cast<size_t>(info.st_size));
    uint8_t block[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(*fd, block, sizeof block);
        // A signal interrupted the read before it delivered data, so it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(*fd);
            return Result<Bytes>::Fail("cannot read " + path + ": " + std::strerror(error));
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), block, block + got);
    }
    ::close(*fd);
    return bytes;
}

}  // namespace tovi
