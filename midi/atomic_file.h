// Writing a file so that readers only ever see the old one or the complete
// new one: the bytes go to a temporary file in the same folder, which is
// flushed to disk and renamed over the target. On failure the temporary file
// is removed and the target is left as it was.
#pragma once

#include <functional>
#include <string>

#include "midi/stream.h"

namespace tovi {

// `write` fills the stream (seeking within it is allowed) and returns false
// to abandon the file. The new file gets mode 0666 less the umask.
// `error` receives a one-line reason on failure when given.
bool WriteFileAtomically(const std::string& path, const std::function<bool(ByteStream&)>& write,
                         std::string* error = nullptr);

}  // namespace tovi
