// The hand-off message: the input is what a second start (or any process of
// the user's) writes to the running viewer's socket. The server must never
// crash or hang on it, must hand over exactly the text after a matching tag
// line, and must refuse everything else — a wrong tag, or more than it
// accepts — without calling the handler.
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/ui/instance_socket.h"

using namespace tovi;

namespace {

constexpr const char* kTag = "TOVILANE_PC_VIEWER_CLIPBOARD_FORMAT";

struct Listener {
    std::string path = fuzz::Scratch() + "/hand-off";
    ui::InstanceServer server;
    std::optional<std::string> delivered;
    Listener() {
        if (!server.Listen(path, kTag, [this](const std::string& text) { delivered = text; }))
            fuzz::Broken("the server cannot listen");
    }
};

// Writes the bytes as one peer and closes, as a sender does.
void Send(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fuzz::Broken("cannot reach the server");
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) break;  // the server gave up on us: that is its right
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Listener listener;
    listener.delivered.reset();
    Send(listener.path, data, size);
    // The connection and its bytes are queued before Send returns, so the
    // server's work is pending now; run it until nothing is left.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);

    const std::string received(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> expected =
        size <= ui::kMaxHandOffBytes ? ui::StripTag(received, kTag) : std::nullopt;
    if (expected.has_value() != listener.delivered.has_value())
        fuzz::Broken(expected ? "a well-tagged message was not handed over"
                              : "a refused message reached the handler");
    if (expected && *expected != *listener.delivered)
        fuzz::Broken("the handed-over text is not what followed the tag line");
    return 0;
}
