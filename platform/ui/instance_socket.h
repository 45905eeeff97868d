// The single-instance channel: a Unix-domain socket named after the main
// window's class, in $XDG_RUNTIME_DIR (else /tmp/tovilane-<uid>/, mode 0700).
// A second start connects and writes one tagged text; the running instance
// reads it on the GTK main loop and accepts it only from its own user.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tovi::ui {

// The socket path for `name`, creating the private fallback folder when
// needed; empty when no safe folder can be had.
std::string InstanceSocketPath(const std::string& name);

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

    InstanceServer() = default;
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;
    ~InstanceServer();

    // False when the path is taken by a live instance or cannot be bound.
    // A stale socket (no listener) is replaced.
    bool Listen(const std::string& path, std::string tag, Handler handler);
    void Close();

  private:
    static int OnReadable(int fd, unsigned condition, void* self);
    void Accept();

    std::string path_;
    std::string tag_;
    Handler handler_;
    int fd_ = -1;
    unsigned watch_ = 0;
};

// Largest text accepted from a peer; longer texts are refused whole.
inline constexpr size_t kMaxHandOffBytes = 64 * 1024;

// Splits what a server received: the tag line must equal `tag`.
std::optional<std::string> StripTag(const std::string& received, const std::string& tag);

}  // namespace tovi::ui
