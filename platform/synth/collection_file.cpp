/*
 * Reads a whole file into anonymous pages of its own, unscrambles it there and returns the pages
 * in an object that can be moved but not copied. The object takes the pages over straight after
 * mmap, so a later failure unmaps them through its destructor. A move leaves the source null, and
 * null marks the state with nothing to unmap.
 */
#include "platform/synth/collection_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "foundation/input_file.h"
#include "foundation/scramble.h"
#include "platform/synth/synth_port.h"

namespace tovi::synth {

Error CollectionLoadFailed(const std::string& name, const std::string& reason) {
    return Error{kDlsLoadFailedText, name.empty() ? reason : name + ": " + reason};
}

CollectionFileBytes::CollectionFileBytes(CollectionFileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

CollectionFileBytes& CollectionFileBytes::operator=(CollectionFileBytes&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

CollectionFileBytes::~CollectionFileBytes() {
    if (data_ != nullptr) munmap(data_, size_);
}

Result<CollectionFileBytes> ReadCollectionFile(const std::string& path) {
    const Result<int> opened = OpenInputFile(path);
    if (!opened) return CollectionLoadFailed(path, "cannot open the file");
    const int fd = *opened;
    // Closes the descriptor on each return below, the failures included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size < 0)
        return CollectionLoadFailed(path, "cannot read the file");
    CollectionFileBytes file;
    // mmap refuses a length of 0, so an empty file succeeds with null data and size 0.
    if (info.st_size == 0) return file;
    const auto size = static_cast<size_t>(info.st_size);
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return CollectionLoadFailed(path, "out of memory");
    file.data_ = static_cast<uint8_t*>(pages);
    file.size_ = size;
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, file.data_ + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        // A read may return fewer bytes than asked for, hence the loop. A 0 here means the file
        // ended before the size fstat gave, which counts as a failure.
        if (got <= 0) return CollectionLoadFailed(path, "cannot read the file");
        done += static_cast<size_t>(got);
    }
    ScrambleBytes(file.data_, size, file.data_, GetScrambleKey());
    return file;
}

}  // namespace tovi::synth
