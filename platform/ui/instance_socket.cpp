/*
 * Passes one text from a second process to the first over a Unix-domain socket. The sender writes
 * the tag line and the text, then closes, and that close marks the end of the message. On the
 * receiving side GLib sources drive everything: the listening source accepts peers, and each peer
 * gets a read source and a deadline source, either of which can end it. The listening source is
 * absent while the peer table is full, and dropping a peer puts it back.
 */
#include "platform/ui/instance_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tovi::ui {
namespace {

// Fallback folders tried in turn: /tmp/tovilane-<uid>, then .1 ... .15.
constexpr int kFallbackFolders = 16;

// False for an empty path or one that does not fit with its closing NUL: sun_path has 108 bytes on
// Linux, so 107 characters are the most.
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

// Makes `folder` ours and private: created with mode 0700, or, when it is
// already our own folder with a looser mode, narrowed to 0700. A link or a
// folder of someone else is left alone.
bool MakePrivateFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // The checks and the chmod go through one descriptor, so they concern the same folder even if
    // the name is changed meanwhile. O_NOFOLLOW makes a link fail here.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
    // Mode 0755 gives 0755 & 077 = 055, so the folder is narrowed; 0700 gives 0 and is left as it
    // is.
    if (ok && (info.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok && IsPrivateFolder(folder);
}

// send may take only part of the data, so the loop advances by what went. MSG_NOSIGNAL turns a
// peer that has gone into an error return instead of a SIGPIPE, which by default ends the process.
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

struct InstanceServer::Peer {
    InstanceServer* server = nullptr;
    int fd = -1;
    unsigned watch = 0;
    unsigned deadline = 0;
    std::string received;
};

std::string InstanceSocketPath(const std::string& name) {
    return InstanceSocketPath(name, "/tmp/tovilane-" + std::to_string(getuid()));
}

// A runtime folder that is relative or open to others is passed over, not repaired; only the
// fallback folders are created or narrowed.
std::string InstanceSocketPath(const std::string& name, const std::string& base) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime == '/' && IsPrivateFolder(runtime))
        return std::string(runtime) + "/" + name;
    for (int i = 0; i < kFallbackFolders; ++i) {
        const std::string folder = i == 0 ? base : base + "." + std::to_string(i);
        if (MakePrivateFolder(folder)) return folder + "/" + name;
    }
    return {};
}

// kSent means that the socket took all the bytes. Nothing is read back from the instance, so a
// refusal there goes unseen here.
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

// Only the first newline splits, so the text may hold more of them: with the tag "open",
// "open\na\nb" gives "a\nb". A missing newline or another tag gives none, while an empty text
// after the right tag is still a text.
std::optional<std::string> StripTag(const std::string& received, const std::string& tag) {
    const size_t end = received.find('\n');
    if (end == std::string::npos || received.compare(0, end, tag) != 0) return std::nullopt;
    return received.substr(end + 1);
}

InstanceServer::InstanceServer() = default;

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
        // The unlink needs both a refused connect and a path that is really a socket, so a plain
        // file of that name is not deleted.
        if (live || errno != ECONNREFUSED || lstat(path.c_str(), &info) != 0 ||
            !S_ISSOCK(info.st_mode) || unlink(path.c_str()) != 0 ||
            bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // Back to -1, because Close unlinks path_ whenever fd_ is open.
            close(fd_);
            fd_ = -1;
            return false;
        }
    }
    if (listen(fd_, 16) != 0) {
        close(fd_);
        fd_ = -1;
        unlink(path.c_str());
        return false;
    }
    path_ = path;
    tag_ = std::move(tag);
    handler_ = std::move(handler);
    StartListening();
    return true;
}

void InstanceServer::Close() {
    const int fd = fd_;
    fd_ = -1;  // no listening again while the peers go
    while (!peers_.empty()) Drop(*peers_.back());
    StopListening();
    fd_ = fd;
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
    fd_ = -1;
}

int InstanceServer::OnListenReadable(int, unsigned, void* self) {
    auto* server = static_cast<InstanceServer*>(self);
    server->watch_ = 0;  // this source ends by returning; Accept adds it again while there is room
    server->Accept();
    // With the table full no watch is kept: a waiting connection would keep the source ready and
    // the main loop spinning. Drop restores it.
    if (server->peers_.size() < kMaxHandOffPeers) server->StartListening();
    return G_SOURCE_REMOVE;
}

void InstanceServer::Accept() {
    // Everything waiting, each peer then read as its bytes come, never waited
    // for here. With the most peers in flight the rest wait in the backlog
    // (their senders' connects wait too) until one of these ends.
    while (peers_.size() < kMaxHandOffPeers) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        const bool sameUser = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
                              credentials.uid == getuid();
        if (!sameUser) {
            close(fd);
            continue;
        }
        auto peer = std::make_unique<Peer>();
        peer->server = this;
        peer->fd = fd;
        // Both sources keep this pointer. It stays valid when the vector grows, since the vector
        // moves only the owning pointers, not the peers.
        Peer* raw = peer.get();
        peers_.push_back(std::move(peer));
        raw->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   reinterpret_cast<GUnixFDSourceFunc>(&OnPeerReadable), raw);
        raw->deadline = g_timeout_add(kHandOffDeadlineMs, &OnPeerDeadline, raw);
    }
}

void InstanceServer::StartListening() {
    if (fd_ >= 0 && watch_ == 0)
        watch_ = g_unix_fd_add(fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&OnListenReadable),
                               this);
}

void InstanceServer::StopListening() {
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
}

int InstanceServer::OnPeerReadable(int, unsigned, void* data) {
    auto* peer = static_cast<Peer*>(data);
    // Dropping removes this source: tell Drop it is ending by itself.
    const unsigned watch = peer->watch;
    peer->watch = 0;
    // After true the peer is already deleted and must not be touched; its watch id is put back
    // only when reading goes on.
    if (peer->server->Read(*peer)) return G_SOURCE_REMOVE;
    peer->watch = watch;
    return G_SOURCE_CONTINUE;
}

int InstanceServer::OnPeerDeadline(void* data) {
    auto* peer = static_cast<Peer*>(data);
    peer->deadline = 0;  // this source ends by returning
    peer->server->Drop(*peer);
    return G_SOURCE_REMOVE;
}

bool InstanceServer::Read(Peer& peer) {
    char buffer[4096];
    while (true) {
        const ssize_t n = recv(peer.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n < 0) break;
        if (n == 0) {
            // The sender closed: the message is whole.
            std::optional<std::string> text = StripTag(peer.received, tag_);
            // The handler is copied and the peer dropped first, so the handler may call Close or
            // Listen on this server: no member is used after it returns.
            Handler handler = handler_;
            Drop(peer);
            if (text && handler) handler(*text);
            return true;
        }
        peer.received.append(buffer, static_cast<size_t>(n));
        // The tag line counts towards the limit too. The check follows the append, so at most
        // 65536 + 4096 = 69632 bytes are held.
        if (peer.received.size() > kMaxHandOffBytes) break;
    }
    Drop(peer);
    return true;
}

// A source callback zeroes its own id before coming here, since its source ends by the return
// value; only the other source is then removed. The reference is dead once the entry is erased.
void InstanceServer::Drop(Peer& peer) {
    if (peer.watch) g_source_remove(peer.watch);
    if (peer.deadline) g_source_remove(peer.deadline);
    close(peer.fd);
    for (auto it = peers_.begin(); it != peers_.end(); ++it)
        if (it->get() == &peer) {
            peers_.erase(it);
            break;
        }
    StartListening();
}

}  // namespace tovi::ui
