// Whole-file writes that either replace the target completely or leave it
// as it was: the bytes go to a temporary file in the same folder, are
// flushed to disk, and the temporary file is renamed over the target. A
// failure at any step removes the temporary file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/result.h"

namespace tovi {

struct AtomicWriteOptions {
    // Permission bits for the result. None: a new file gets 0666 less the
    // umask, and an existing target keeps its own bits, owner and group.
    std::optional<mode_t> mode;
};

Status WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                           const AtomicWriteOptions& options = {});

}  // namespace tovi
