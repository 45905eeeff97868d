// The single-instance channel: a Unix-domain socket named after the main
// window's class, in $XDG_RUNTIME_DIR (else /tmp/tovilane-<uid>/, mode 0700).
// A second start connects and writes one tagged text; the running instance
// accepts it only from its own user and reads it without ever blocking the
// GTK main loop: each peer has one second for its whole message.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovi::ui {

// The socket path for `name`, creating the private fallback folder when
// needed; empty when no safe folder can be had. A fallback folder that is
// not ours (another user made it first) is passed over for the next of a
// fixed series of names, so every start of ours still agrees on one.
std::string InstanceSocketPath(const std::string& name);
// The same with the fallback folders named `base`, `base`.1, ... `base`.15.
std::string InstanceSocketPath(const std::string& name, const std::string& base);

enum class SendResult {
    kNoInstance,  // nobody listens (no socket, or a stale one)
    kSent,
    kFailed,  // an instance listens but the text did not reach it
};

// Connects to the running instance and writes `tag` + "\n" + `text`.
SendResult SendToInstance(const std::string& path, const std::string& tag, const std::string& text);

// Listens on the path until destroyed. Owned and used on the main-loop
// thread; the handler runs there with the text after the tag line.
class InstanceServer {
  public:
    using Handler = std::function<void(const std::string& text)>;

    InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;
    ~InstanceServer();

    // False when the path is taken by a live instance or cannot be bound.
    // A stale socket (no listener) is replaced.
    bool Listen(const std::string& path, std::string tag, Handler handler);
    void Close();

  private:
    struct Peer;
    static int OnListenReadable(int fd, unsigned condition, void* self);
    static int OnPeerReadable(int fd, unsigned condition, void* peer);
    static int OnPeerDeadline(void* peer);
    void Accept();
    void StartListening();
    void StopListening();
    // True when the peer is done (delivered or refused) and has been dropped.
    bool Read(Peer& peer);
    void Drop(Peer& peer);

    std::string path_;
    std::string tag_;
    Handler handler_;
    int fd_ = -1;
    unsigned watch_ = 0;
    std::vector<std::unique_ptr<Peer>> peers_;
};

// Largest text accepted from a peer; longer texts are refused whole.
inline constexpr size_t kMaxHandOffBytes = 64 * 1024;
// A peer's whole message must arrive within this time, however it trickles.
inline constexpr unsigned kHandOffDeadlineMs = 1000;
// Peers being read at once; later ones are turned away until one ends.
inline constexpr size_t kMaxHandOffPeers = 8;

// Splits what a server received: the tag line must equal `tag`.
std::optional<std::string> StripTag(const std::string& received, const std::string& tag);

}  // namespace tovi::ui
