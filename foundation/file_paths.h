// Paths of the data folders: joining them, the title of a file, and the
// files of one folder that match a wildcard (the kit's components, the DLS
// files and the pictures are found this way).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovi {

// One "/" between the two parts unless `base` is empty or already ends in "/".
std::string JoinPath(const std::string& base, const std::string& name);

// The file name of `path` without its folder and, when the name ends with
// `extension` exactly (byte for byte), without that too.
std::string GetFileTitle(std::string_view path, std::string_view extension);

// Appends the full path of every file (not folder) of `folder` whose name
// matches the wildcard `pattern` (fnmatch), then sorts the whole list in
// ascending byte order. `folder` is used as given (a relative one is below
// the working directory); a "/" is added when it does not end in one.
// Returns the number of files appended, or -1 when nothing in the folder
// matched (also for a missing folder); callers treat any non-zero result as
// success.
int ListMatchingFiles(const std::string& folder, const std::string& pattern,
                      std::vector<std::string>& list);

}  // namespace tovi
