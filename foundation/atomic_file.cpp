/*
 * Replaces files by way of a temporary sibling, for new targets as well as for files opened
 * earlier and rewritten. Create and ReplaceBoundFile both go through Begin, which makes the
 * temporary file and settles its owner and mode; the caller then writes to fd(), and Commit
 * flushes, checks and renames. Names are resolved against an open folder descriptor, so temporary
 * file, check and rename stay in one folder even if its path changes meanwhile. Discard is the
 * common cleanup, run on failure, on destruction and at the end of a successful Commit.
 * RemoveAbandonedTemporaries depends on the name pattern CreateTemporary builds, so the two must
 * change together.
 */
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

// "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x". The root case is separate
// because cutting at slash 0 would leave an empty path.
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

// Function-local statics are built on first use, so the mutex and the hook do not depend on the
// initialisation order of other files.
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
        // The hook is copied under the lock and called outside it, so a hook may itself call
        // SetBeforeReplaceHookForTests without deadlocking on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = Hook();
    }
    if (hook) hook();
}

// write may accept fewer bytes than asked, so the loop advances until nothing is left. A size of 0
// succeeds without a call, giving an empty file. On false, errno holds the reason, which callers
// put in their message.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Zero progress would loop forever and sets no errno, so it is turned into an I/O error.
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
    // fsync fails on an O_PATH descriptor, which is one reason Commit ignores the result of
    // flushing the folder.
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
    // With target "a.txt" and pid 412 the result looks like ".a.txt.tmp-412-97"; TemporaryOwnerPid
    // parses exactly this shape.
    const std::string prefix = "." + name + kTemporaryMark;
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempName = prefix + std::to_string(getpid()) + "-" + std::to_string(random());
        const int fd = ::openat(folderFd, tempName.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a name collision is worth another random number; any other error returns at once
        // with openat's errno intact.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The pid of ".NAME.tmp-PID-RANDOM", or 0 when the name is not of that pattern.
pid_t TemporaryOwnerPid(const char* entry) {
    if (entry[0] != '.') return 0;
    const char* mark = std::strstr(entry + 1, kTemporaryMark);
    const char* last = nullptr;
    // The last mark counts, because the target's own name may contain ".tmp-":
    // ".b.tmp-1.tmp-412-97" yields 412, not 1.
    for (; mark; mark = std::strstr(mark + 1, kTemporaryMark)) last = mark;
    // A mark directly after the leading dot means an empty target name, which is rejected.
    if (!last || last == entry + 1) return 0;
    const char* p = last + std::strlen(kTemporaryMark);
    long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid < 1L << 30) pid = pid * 10 + (*p++ - '0');
    // Values from 2^30 up are refused, the digit loop having stopped there. Zero is refused too,
    // since it is the "no match" result and kill would take it as the caller's process group.
    if (p == digits || *p != '-' || pid <= 0 || pid >= 1L << 30) return 0;
    const char* random = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == random || *p != '\0') return 0;
    return static_cast<pid_t>(pid);
}

Error Failure(const std::string& message, int error) {
    return Error::WithCode(error, message);
}

}  // namespace

// `existing` may be null for a new target, but must be set when `mustBeSame` is. A given `mode`
// wins over `existing`, and then owner and group are not copied either.
Result<AtomicFile> AtomicFile::Begin(int folderFd, std::string name, std::string shownPath,
                                     const struct stat* existing, bool mustBeSame,
                                     std::optional<mode_t> mode) {
    AtomicFile file;
    file.name_ = std::move(name);
    file.shownPath_ = std::move(shownPath);
    // The duplicate gives the AtomicFile a descriptor of its own, so the caller may close folderFd
    // as soon as this returns.
    file.folderFd_ = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (file.folderFd_ < 0)
        return Failure(Describe("cannot create a file beside", file.shownPath_, errno), errno);
    file.fd_ = CreateTemporary(file.folderFd_, file.name_, file.tempName_);
    if (file.fd_ < 0) {
        const int error = errno;
        return Failure(Describe("cannot create a file beside", file.shownPath_, error), error);
    }
    if (mustBeSame) file.mustStay_ = *existing;
    auto fail = [&](std::string message, int error) -> Result<AtomicFile> {
        file.Discard();
        return Failure(message, error);
    };
    if (mode) {
        // Unlike the mode passed when creating a file, fchmod is not reduced by the umask, so the
        // requested bits apply exactly.
        if (::fchmod(file.fd_, *mode) != 0)
            return fail(Describe("cannot set the permissions of", file.shownPath_, errno), errno);
    } else if (existing) {
        // Owner first: a change of owner clears set-id bits that the chmod restores.
        struct stat made;
        if (::fstat(file.fd_, &made) != 0)
            return fail(Describe("cannot write", file.shownPath_, errno), errno);
        // fchown is called only on a difference, so rewriting a file that already matches needs no
        // privilege to change owners.
        if ((made.st_uid != existing->st_uid || made.st_gid != existing->st_gid) &&
            ::fchown(file.fd_, existing->st_uid, existing->st_gid) != 0)
            return fail(
                "cannot keep the owner and group of " + file.shownPath_ + "; it is unchanged",
                errno);
        // The mask drops the file type and keeps permission, set-id and sticky bits: 0100644
        // becomes 0644.
        if (::fchmod(file.fd_, existing->st_mode & 07777) != 0)
            return fail(Describe("cannot set the permissions of", file.shownPath_, errno), errno);
    }
    return file;
}

Result<AtomicFile> AtomicFile::Create(const std::string& givenPath,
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
    if (folder.fd < 0) return Failure(Describe("cannot create a file beside", path, errno), errno);
    const std::string name = NameOf(path);
    struct stat target;
    const bool exists = ::fstatat(folder.fd, name.c_str(), &target, 0) == 0;
    // A rename would put a plain file in place of a device or pipe, so anything but a regular file
    // is refused before a temporary file exists.
    if (exists && !S_ISREG(target.st_mode)) return Error("not a regular file: " + path);
    return Begin(folder.fd, name, path, exists ? &target : nullptr, false, options.mode);
}

// Leaving -1 in both descriptors makes the source's later Discard do nothing, so it neither closes
// nor unlinks what has moved here.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folderFd_(std::exchange(other.folderFd_, -1)),
      name_(std::move(other.name_)),
      shownPath_(std::move(other.shownPath_)),
      tempName_(std::move(other.tempName_)),
      mustStay_(other.mustStay_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    // On self-assignment, Discard would throw away the very file being kept.
    if (this != &other) {
        Discard();
        fd_ = std::exchange(other.fd_, -1);
        folderFd_ = std::exchange(other.folderFd_, -1);
        name_ = std::move(other.name_);
        shownPath_ = std::move(other.shownPath_);
        tempName_ = std::move(other.tempName_);
        mustStay_ = other.mustStay_;
    }
    return *this;
}

AtomicFile::~AtomicFile() {
    Discard();
}

// Safe to call repeatedly, since each step resets its own state. The unlink needs folderFd_, so it
// comes before that is closed; an empty tempName_, as after a successful rename, means there is
// nothing to remove.
void AtomicFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (folderFd_ >= 0) {
        if (!tempName_.empty()) ::unlinkat(folderFd_, tempName_.c_str(), 0);
        ::close(folderFd_);
    }
    folderFd_ = -1;
    tempName_.clear();
}

Status AtomicFile::Commit() {
    if (fd_ < 0) return Status::Fail("cannot write " + shownPath_ + ": it is already closed");
    auto fail = [&](std::string message, int error) {
        Discard();
        return Failure(message, error);
    };
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // a file with missing contents.
    if (::fsync(fd_) != 0) return fail(Describe("cannot flush", shownPath_, errno), errno);
    const int closed = ::close(fd_);
    // Reset before the result is checked, so that Discard in the failure path does not close the
    // same number again. The result matters because some file systems report write errors only on
    // close.
    fd_ = -1;
    if (closed != 0) return fail(Describe("cannot write", shownPath_, errno), errno);

    RunBeforeReplaceHook();
    if (mustStay_) {
        struct stat now;
        // Device and inode together identify the file. Not following links means a link now
        // standing at the name is compared as itself and so counts as a change.
        if (::fstatat(folderFd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != mustStay_->st_dev || now.st_ino != mustStay_->st_ino)
            return fail(shownPath_ + ": " + kFileChangedWhileRewriting, ESTALE);
    }
    if (::renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0)
        return fail(Describe("cannot replace", shownPath_, errno), errno);
    // The temporary name no longer exists, so clearing it leaves Discard only the folder to close.
    tempName_.clear();
    // Make the rename itself durable; the data is already safe either way.
    (void)::fsync(folderFd_);
    Discard();
    return Status::Ok();
}

Status WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                           const AtomicWriteOptions& options) {
    Result<AtomicFile> file = AtomicFile::Create(path, options);
    if (!file) return file.error();
    if (!WriteAll(file->fd(), data, size)) {
        // Saved first because the close and unlink in Discard may overwrite errno.
        const int error = errno;
        file->Discard();
        return Failure(Describe("cannot write", file->shownPath_, error), error);
    }
    return file->Commit();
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
    // Taken from the open descriptor rather than the path, so info_ describes the very file whose
    // bytes are read; ReplaceBoundFile later relies on its identity, mode and owner.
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

// `file` keeps describing the old file afterwards, so a second replacement through the same
// BoundFile is refused; reopen it first. Its open descriptor also keeps the old inode number from
// being reused, which the identity check relies on.
Status ReplaceBoundFile(const BoundFile& file, const uint8_t* data, size_t size) {
    Result<AtomicFile> replacement = AtomicFile::Begin(file.folderFd(), file.name(), file.path(),
                                                       &file.info(), true, std::nullopt);
    if (!replacement) return replacement.error();
    if (!WriteAll(replacement->fd(), data, size)) {
        const int error = errno;
        replacement->Discard();
        return Failure(Describe("cannot write", file.path(), error), error);
    }
    return replacement->Commit();
}

void RemoveAbandonedTemporaries(int folderFd) {
    // A separate open of the folder gives the listing its own read position, and lets closedir
    // close it without touching the caller's descriptor.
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
        // Files with our own pid may belong to a write still in progress in this process.
        if (pid == 0 || pid == ::getpid()) continue;
        // Signal 0 delivers nothing and only tests for existence. If the pid has since gone to
        // another process, the file simply stays for a later call.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to ask
        struct stat info;
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != me) continue;
        ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// A replacement that has already copied the previous hook may still run it after this returns.
void SetBeforeReplaceHookForTests(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook);
}

}  // namespace tovi
