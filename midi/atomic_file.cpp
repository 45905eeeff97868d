/*
 * Fills a temporary file through the caller's callback and renames it over the target once flush,
 * sync and close have all succeeded. `ok` carries any failure down to the shared cleanup at the
 * end.
 */
#include "midi/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tovi {
namespace {

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::function<bool(ByteStream&)>& write,
                         std::string* error) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    // Process id and counter keep concurrent writers apart. O_EXCL refuses a name that already
    // exists, and only that error is worth another try with the next number.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        SetError(error, "cannot create " + path + ": " + std::strerror(errno));
        return false;
    }
    FILE* file = fdopen(fd, "w+b");
    if (!file) {
        const int saved = errno;
        close(fd);
        unlink(temp.c_str());
        SetError(error, "cannot write " + path + ": " + std::strerror(saved));
        return false;
    }
    FileByteStream stream(file);
    bool ok = write(stream);
    if (!ok) {
        SetError(error, stream.Problem().empty() ? "cannot write " + path : stream.Problem());
    } else {
        // Cleared so that a failure which sets no errno is reported as "write error", not with a
        // stale reason.
        errno = 0;
        ok = std::fflush(file) == 0 && !stream.HasError() && fsync(fileno(file)) == 0;
        // Close stands first so that it runs even after a failed flush or sync.
        ok = stream.Close() && ok;
        if (!ok)
            SetError(error, "cannot write " + path + ": " +
                                (errno ? std::strerror(errno) : "write error"));
        if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
            SetError(error, "cannot replace " + path + ": " + std::strerror(errno));
            ok = false;
        }
    }
    if (!ok) {
        // After a failed callback the stream is still open; other failures have closed it already,
        // so Close must accept a second call.
        stream.Close();
        unlink(temp.c_str());
    }
    return ok;
}

}  // namespace tovi
