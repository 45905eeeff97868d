// Whole-file writes that either replace the target completely or leave it
// as it was: the bytes go to a temporary file in the same folder, are
// flushed to disk, and the temporary file is renamed over the target. A
// failure at any step removes the temporary file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/result.h"

namespace tovi {

struct AtomicWriteOptions {
    // Permission bits for the result. None: a new file gets 0666 less the
    // umask, and an existing target keeps its own bits, owner and group.
    std::optional<mode_t> mode;
};

// An existing target whose owner and group cannot be kept (another user's
// file in a folder we may write) is refused rather than taken over.
Status WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                           const AtomicWriteOptions& options = {});

class BoundFile;

// A file written as it comes (by a library that takes a descriptor, or a
// stream too long to hold) that replaces its target only when committed, by
// the same steps as WriteFileAtomically. Destroyed or discarded before
// Commit, it removes its temporary file and leaves the target as it was.
// Errors carry the errno of the step that failed as their code.
class AtomicFile {
  public:
    static Result<AtomicFile> Create(const std::string& path,
                                     const AtomicWriteOptions& options = {});

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Open for reading and writing until Commit or Discard; -1 after.
    int fd() const { return fd_; }
    // Flushes the bytes written to fd() to disk and renames the file over
    // the target. Whatever fails, the temporary file is gone afterwards.
    Status Commit();
    void Discard();

  private:
    friend Status ReplaceBoundFile(const BoundFile& file, const uint8_t* data, size_t size);
    friend Status WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                                      const AtomicWriteOptions& options);
    AtomicFile() = default;
    static Result<AtomicFile> Begin(int folderFd, std::string name, std::string shownPath,
                                    const struct stat* existing, bool mustBeSame,
                                    std::optional<mode_t> mode);

    int fd_ = -1;
    int folderFd_ = -1;  // owned
    std::string name_, shownPath_, tempName_;
    std::optional<struct stat> mustStay_;  // the target the name must still refer to
};

// A file opened to be read and perhaps replaced afterwards. The path is
// resolved once, on opening: the folder that really holds the file stays
// open and the file is opened by its name in that folder without following
// a link, so a later replacement goes where the bytes were read from,
// whatever the path (or a link on it) names by then.
class BoundFile {
  public:
    // Refuses what is not a regular file, without blocking on it.
    static Result<BoundFile> Open(const std::string& path);

    BoundFile(BoundFile&& other) noexcept;
    BoundFile& operator=(BoundFile&& other) noexcept;
    BoundFile(const BoundFile&) = delete;
    BoundFile& operator=(const BoundFile&) = delete;
    ~BoundFile();

    int fd() const { return fd_; }  // open for reading
    const struct stat& info() const { return info_; }
    int folderFd() const { return folderFd_; }
    const std::string& path() const { return path_; }  // as given
    const std::string& name() const { return name_; }  // in the folder

  private:
    BoundFile() = default;
    int fd_ = -1;
    int folderFd_ = -1;
    struct stat info_ {};
    std::string path_, name_;
};

// The refusal when the bound file's name no longer refers to it.
inline constexpr const char* kFileChangedWhileRewriting =
    "the file changed while it was being rewritten; it is unchanged";

// Replaces the bound file with `data`, keeping its permission bits, owner and
// group (refused when they cannot be kept). Just before the rename the name
// must still refer to the file that was opened; otherwise nothing is
// replaced and the error is kFileChangedWhileRewriting.
Status ReplaceBoundFile(const BoundFile& file, const uint8_t* data, size_t size);

// Removes the temporary files a killed write left in a folder: only names of
// this writer's own pattern, regular files of the effective user, whose
// process is gone.
void RemoveAbandonedTemporaries(int folderFd);

// Runs `hook` in every replacement after the temporary file is complete and
// before the final check and rename; empty to clear. For tests that change
// the folder at exactly that moment.
void SetBeforeReplaceHookForTests(std::function<void()> hook);

}  // namespace tovi
