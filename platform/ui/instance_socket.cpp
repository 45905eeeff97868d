#include "platform/ui/instance_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tovi::ui {
namespace {

constexpr int kPeerTimeoutMs = 2000;

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A folder only we can use: our own, not a link, no access for others.
bool IsPrivateFolder(const std::string& folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string InstanceSocketPath(const std::string& name) {
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        folder = runtime;
    if (folder.empty() || !IsPrivateFolder(folder)) {
        folder = "/tmp/tovilane-" + std::to_string(getuid());
        mkdir(folder.c_str(), 0700);
        if (!IsPrivateFolder(folder)) return {};
    }
    return folder + "/" + name;
}

SendResult SendToInstance(const std::string& path, const std::string& tag,
                          const std::string& text) {
    sockaddr_un address;
    if (!FillAddress(path, address)) return SendResult::kNoInstance;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SendResult::kFailed;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return SendResult::kNoInstance;
    }
    const std::string message = tag + "\n" + text;
    const bool ok = WriteAll(fd, message.data(), message.size());
    close(fd);
    return ok ? SendResult::kSent : SendResult::kFailed;
}

std::optional<std::string> StripTag(const std::string& received, const std::string& tag) {
    const size_t end = received.find('\n');
    if (end == std::string::npos || received.compare(0, end, tag) != 0) return std::nullopt;
    return received.substr(end + 1);
}

InstanceServer::~InstanceServer() {
    Close();
}

bool InstanceServer::Listen(const std::string& path, std::string tag, Handler handler) {
    Close();
    sockaddr_un address;
    if (!FillAddress(path, address)) return false;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Taken: a live instance answers a connect; a stale socket does not.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address),
                                                sizeof address) == 0;
        if (probe >= 0) close(probe);
        struct stat info {};
        if (live || errno != ECONNREFUSED || lstat(path.c_str(), &info) != 0 ||
            !S_ISSOCK(info.st_mode) || unlink(path.c_str()) != 0 ||
            bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
            return false;
        }
    }
    if (listen(fd_, 4) != 0) {
        close(fd_);
        fd_ = -1;
        unlink(path.c_str());
        return false;
    }
    path_ = path;
    tag_ = std::move(tag);
    handler_ = std::move(handler);
    watch_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&OnReadable), this);
    return true;
}

void InstanceServer::Close() {
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
    fd_ = -1;
}

int InstanceServer::OnReadable(int, unsigned, void* self) {
    static_cast<InstanceServer*>(self)->Accept();
    return G_SOURCE_CONTINUE;
}

void InstanceServer::Accept() {
    const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const bool sameUser = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
                          credentials.uid == getuid();
    std::string received;
    bool complete = false;
    while (sameUser && received.size() <= kMaxHandOffBytes) {
        pollfd wait{peer, POLLIN, 0};
        if (poll(&wait, 1, kPeerTimeoutMs) <= 0) break;
        char buffer[4096];
        const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    close(peer);
    if (!complete || received.size() > kMaxHandOffBytes) return;
    if (auto text = StripTag(received, tag_); text && handler_) handler_(*text);
}

}  // namespace tovi::ui
