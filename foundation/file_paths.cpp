/*
 * Joins and cuts paths as plain text; only the wildcard listing touches the disk. It reads a
 * single folder without descending into subfolders, and builds each path from the same slash-ended
 * prefix it opened. The functions share no state, so they can be called in any order.
 */
#include "foundation/file_paths.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

namespace tovi {

std::string JoinPath(const std::string& base, const std::string& name) {
    if (base.empty() || base.back() == '/') return base + name;
    return base + "/" + name;
}

std::string GetFileTitle(std::string_view path, std::string_view extension) {
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "a/b.mid" with ".mid" gives "b"; a name that is nothing but the extension gives an empty
    // title.
    if (name.size() >= extension.size() && name.ends_with(extension))
        name.remove_suffix(extension.size());
    return std::string(name);
}

int ListMatchingFiles(const std::string& folder, const std::string& pattern,
                      std::vector<std::string>& list) {
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';

    int matched = 0;
    int appended = 0;
    if (DIR* dir = opendir(base.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
            // Counted before the folder check, so a pattern that matches only subfolders returns
            // 0, not -1.
            ++matched;
            const std::string path = base + name;
            struct stat info;
            if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
            list.push_back(path);
            ++appended;
        }
        closedir(dir);
    }
    std::sort(list.begin(), list.end());
    return matched == 0 ? -1 : appended;
}

}  // namespace tovi
