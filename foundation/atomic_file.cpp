#include "foundation/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

#include "foundation/input_file.h"

namespace tovi {
namespace {

constexpr const char* kTemporaryMark = ".tmp-";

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

std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<void()>& Hook() {
    static std::function<void()> hook;
    return hook;
}
void RunBeforeReplaceHook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = Hook();
    }
    if (hook) hook();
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

// A folder open for lookups, renames and fsync; search permission alone
// still allows the lookups and renames.
int OpenFolder(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens a fresh file next to the target; O_EXCL makes the name ours alone.
// The pid in the name lets a later load tell an abandoned one.
int CreateTemporary(int folderFd, const std::string& name, std::string& tempName) {
    const std::string prefix = "." + name + kTemporaryMark;
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempName = prefix + std::to_string(getpid()) + "-" + std::to_string(random());
        const int fd = ::openat(folderFd, tempName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

struct Replacement {
    int folderFd;
    std::string name;             // in the folder
    std::string shownPath;        // for messages
    const struct stat* existing;  // the target as it stands, or null for a new file
    bool mustBeSame;              // the name must still refer to `existing`
    std::optional<mode_t> mode;
};

Status Replace(const Replacement& r, const uint8_t* data, size_t size) {
    std::string tempName;
    const int fd = CreateTemporary(r.folderFd, r.name, tempName);
    if (fd < 0) return Status::Fail(Describe("cannot create a file beside", r.shownPath, errno));
    FdCloser temp{fd};
    auto fail = [&](std::string message) {
        ::close(temp.fd);
        temp.fd = -1;
        ::unlinkat(r.folderFd, tempName.c_str(), 0);
        return Status::Fail(std::move(message));
    };

    if (r.mode) {
        if (::fchmod(fd, *r.mode) != 0)
            return fail(Describe("cannot set the permissions of", r.shownPath, errno));
    } else if (r.existing) {
        // Owner first: a change of owner clears set-id bits that the chmod restores.
        struct stat made;
        if (::fstat(fd, &made) != 0) return fail(Describe("cannot write", r.shownPath, errno));
        if ((made.st_uid != r.existing->st_uid || made.st_gid != r.existing->st_gid) &&
            ::fchown(fd, r.existing->st_uid, r.existing->st_gid) != 0)
            return fail("cannot keep the owner and group of " + r.shownPath + "; it is unchanged");
        if (::fchmod(fd, r.existing->st_mode & 07777) != 0)
            return fail(Describe("cannot set the permissions of", r.shownPath, errno));
    }
    if (!WriteAll(fd, data, size)) return fail(Describe("cannot write", r.shownPath, errno));
    if (::fsync(fd) != 0) return fail(Describe("cannot flush", r.shownPath, errno));
    const int closed = ::close(fd);
    temp.fd = -1;
    if (closed != 0) return fail(Describe("cannot write", r.shownPath, errno));

    RunBeforeReplaceHook();
    if (r.mustBeSame) {
        struct stat now;
        if (::fstatat(r.folderFd, r.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != r.existing->st_dev || now.st_ino != r.existing->st_ino)
            return fail(r.shownPath + ": " + kFileChangedWhileRewriting);
    }
    if (::renameat(r.folderFd, tempName.c_str(), r.folderFd, r.name.c_str()) != 0)
        return fail(Describe("cannot replace", r.shownPath, errno));
    // Make the rename itself durable; the data is already safe either way.
    (void)::fsync(r.folderFd);
    return Status::Ok();
}

// The pid of ".NAME.tmp-PID-RANDOM", or 0 when the name is not of that pattern.
pid_t TemporaryOwnerPid(const char* entry) {
    if (entry[0] != '.') return 0;
    const char* mark = std::strstr(entry + 1, kTemporaryMark);
    const char* last = nullptr;
    for (; mark; mark = std::strstr(mark + 1, kTemporaryMark)) last = mark;
    if (!last || last == entry + 1) return 0;
    const char* p = last + std::strlen(kTemporaryMark);
    long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid < 1L << 30) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '-' || pid <= 0 || pid >= 1L << 30) return 0;
    const char* random = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == random || *p != '\0') return 0;
    return static_cast<pid_t>(pid);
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
    FdCloser folder{OpenFolder(FolderOf(path))};
    if (folder.fd < 0) return Status::Fail(Describe("cannot create a file beside", path, errno));
    const std::string name = NameOf(path);
    struct stat target;
    const bool exists = ::fstatat(folder.fd, name.c_str(), &target, 0) == 0;
    if (exists && !S_ISREG(target.st_mode)) return Status::Fail("not a regular file: " + path);
    return Replace({folder.fd, name, path, exists ? &target : nullptr, false, options.mode}, data,
                   size);
}

Result<BoundFile> BoundFile::Open(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return Result<BoundFile>::Fail(Describe("cannot open", path, errno));
    const std::string real = resolved;
    std::free(resolved);

    BoundFile file;
    file.path_ = path;
    file.name_ = NameOf(real);
    file.folderFd_ = OpenFolder(FolderOf(real));
    if (file.folderFd_ < 0) return Result<BoundFile>::Fail(Describe("cannot open", path, errno));
    // A link that appeared at the resolved name since is not followed.
    const Result<int> fd = OpenInputFileAt(file.folderFd_, file.name_, path, O_NOFOLLOW);
    if (!fd) return fd.error();
    file.fd_ = *fd;
    if (::fstat(file.fd_, &file.info_) != 0)
        return Result<BoundFile>::Fail(Describe("cannot read", path, errno));
    return file;
}

BoundFile::BoundFile(BoundFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folderFd_(std::exchange(other.folderFd_, -1)),
      info_(other.info_),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)) {}

BoundFile& BoundFile::operator=(BoundFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        if (folderFd_ >= 0) ::close(folderFd_);
        fd_ = std::exchange(other.fd_, -1);
        folderFd_ = std::exchange(other.folderFd_, -1);
        info_ = other.info_;
        path_ = std::move(other.path_);
        name_ = std::move(other.name_);
    }
    return *this;
}

BoundFile::~BoundFile() {
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
}

Status ReplaceBoundFile(const BoundFile& file, const uint8_t* data, size_t size) {
    return Replace({file.folderFd(), file.name(), file.path(), &file.info(), true, std::nullopt},
                   data, size);
}

void RemoveAbandonedTemporaries(int folderFd) {
    const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = TemporaryOwnerPid(entry->d_name);
        if (pid == 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to ask
        struct stat info;
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != me) continue;
        ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

void SetBeforeReplaceHookForTests(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook);
}

}  // namespace tovi
