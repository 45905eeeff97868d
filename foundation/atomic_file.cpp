#include "foundation/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace tovi {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Describe(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Opens a fresh file next to the target; O_EXCL makes the name ours alone.
int CreateTemporary(const std::string& path, std::string& tempPath) {
    const std::string prefix = FolderOf(path) + "/." + NameOf(path) + ".tmp-";
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempPath = prefix + std::to_string(getpid()) + "-" + std::to_string(random());
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

Status WriteFileAtomically(const std::string& givenPath, const uint8_t* data, size_t size,
                           const AtomicWriteOptions& options) {
    // Through a symbolic link the file it names is replaced, not the link.
    std::string path = givenPath;
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved) {
            path = resolved;
            std::free(resolved);
        }
    }
    struct stat target;
    const bool exists = ::stat(path.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) return Status::Fail("not a regular file: " + path);

    std::string tempPath;
    const int fd = CreateTemporary(path, tempPath);
    if (fd < 0) return Status::Fail(Describe("cannot create a file beside", path, errno));

    auto fail = [&](const std::string& what, int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(tempPath.c_str());
        return Status::Fail(Describe(what, path, error));
    };

    if (options.mode) {
        if (::fchmod(fd, *options.mode) != 0) return fail("cannot set the permissions of", errno);
    } else if (exists) {
        // Ownership is kept where we may keep it (as root, for another user's file).
        if (target.st_uid != ::geteuid() || target.st_gid != ::getegid())
            (void)!::fchown(fd, target.st_uid, target.st_gid);
        if (::fchmod(fd, target.st_mode & 07777) != 0)
            return fail("cannot set the permissions of", errno);
    }
    if (!WriteAll(fd, data, size)) return fail("cannot write", errno);
    if (::fsync(fd) != 0) return fail("cannot flush", errno);
    const int closed = ::close(fd);
    if (closed != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        return Status::Fail(Describe("cannot write", path, error));
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        return Status::Fail(Describe("cannot replace", path, error));
    }
    // Make the rename itself durable; the data is already safe either way.
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return Status::Ok();
}

}  // namespace tovi
