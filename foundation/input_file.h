// Opening files of outside input for reading. What is not a regular file (a
// FIFO, a device, a socket, a folder) is refused at once, before anything is
// read: opening a FIFO would wait for a writer and reading a device may never
// end. Every reader of a file the user names opens it here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace tovi {

// A descriptor open for reading, with close-on-exec, owned by the caller.
Result<int> OpenInputFile(const std::string& path);
// The same relative to an open folder; `flags` adds to the open's own (say
// O_NOFOLLOW). `shownPath` is what messages name.
Result<int> OpenInputFileAt(int folderFd, const std::string& name, const std::string& shownPath,
                            int flags = 0);
// As a stdio stream, owned by the caller (fclose).
Result<std::FILE*> OpenInputStream(const std::string& path);
// The whole file.
Result<std::vector<uint8_t>> ReadInputFile(const std::string& path);

}  // namespace tovi
