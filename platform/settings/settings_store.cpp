/*
 * Finds the settings files from the XDG variables and reads and writes single values in them with
 * GLib's key file parser. Read walks the user's file and then the system files until one has the
 * key. Write loads the user's file, changes one value and replaces the whole file, so other
 * entries survive. Nothing is cached between calls.
 */
#include "platform/settings/settings_store.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace tovi {
namespace {

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// Strings that GLib allocates must go back through g_free, not delete.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// "/etc/xdg" and "/etc/xdg/" give the same file name.
std::string JoinSettingsFile(const std::string& folder) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + kSettingsFileName;
}

bool IsAbsolute(const std::string& folder) {
    return !folder.empty() && folder.front() == '/';
}

std::string HomeFolder() {
    // An empty HOME counts as unset, since it would turn the user's folder into "/.config".
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    return g_get_home_dir();
}

}  // namespace

SettingsFiles SettingsFilesFromEnvironment() {
    SettingsFiles files;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string userFolder = configHome ? configHome : "";
    if (!IsAbsolute(userFolder)) userFolder = HomeFolder() + "/.config";
    files.userFile = JoinSettingsFile(userFolder);

    const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
    std::string dirs = configDirs && *configDirs ? configDirs : "/etc/xdg";
    size_t start = 0;
    while (start <= dirs.size()) {
        // Without a further colon, find gives npos and min turns it into the end. For "/a:/b" the
        // passes take 0 to 2 and 3 to 5, then start is 6 and the loop ends. Empty entries, as in
        // "/a::/b", fail the IsAbsolute test.
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string folder = dirs.substr(start, end - start);
        if (IsAbsolute(folder)) files.systemFiles.push_back(JoinSettingsFile(folder));
        start = end + 1;
    }
    return files;
}

SettingsStore::SettingsStore(SettingsFiles files) : files_(std::move(files)) {}

std::optional<std::string> SettingsStore::Read(std::string_view name, size_t maxBytes) const {
    const std::string key(name);
    // The pointers borrow from files_, which outlives the call.
    std::vector<const std::string*> order{&files_.userFile};
    for (const std::string& file : files_.systemFiles) order.push_back(&file);
    for (const std::string* path : order) {
        KeyFilePtr file(g_key_file_new());
        // A missing, unreadable or malformed file is passed over, and the next one gets its
        // chance.
        if (!g_key_file_load_from_file(file.get(), path->c_str(), G_KEY_FILE_NONE, nullptr))
            continue;
        if (!g_key_file_has_key(file.get(), kSettingsGroup, key.c_str(), nullptr)) continue;
        // The first file that has the value decides, even when it is unusable.
        GCharPtr value(g_key_file_get_string(file.get(), kSettingsGroup, key.c_str(), nullptr));
        // Null although the key exists: the text could not be converted, for example because it is
        // not valid UTF-8.
        if (!value) return std::nullopt;
        std::string text(value.get());
        // With maxBytes 260, 259 bytes pass and 260 do not. Adding on the left avoids the wrap
        // that maxBytes - 1 would have at zero.
        if (text.size() + 1 > maxBytes) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

bool SettingsStore::Write(std::string_view name, std::string_view value) const {
    // A user file that is a symbolic link (a managed dotfile) is written
    // through, not replaced by a plain file.
    std::string path = files_.userFile;
    // The link's text is not used, just the fact that there is one; realpath follows a chain of
    // links to its end. Its result comes from malloc, hence std::free.
    if (GCharPtr target{g_file_read_link(path.c_str(), nullptr)}) {
        if (char* resolved = realpath(path.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
        }
    }
    GCharPtr folder(g_path_get_dirname(path.c_str()));
    // On a first write the folder may not exist yet; an existing one counts as success.
    if (g_mkdir_with_parents(folder.get(), 0700) != 0) return false;

    KeyFilePtr file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
        // A missing file starts empty; a file we cannot parse is not ours to
        // overwrite.
        const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        // GLib sets the error whenever the load fails, so it is not null here.
        g_error_free(error);
        if (!missing) return false;
    }
    // A string_view need not end in a zero byte, which GLib requires.
    const std::string key(name), text(value);
    g_key_file_set_string(file.get(), kSettingsGroup, key.c_str(), text.c_str());
    gsize length = 0;
    GCharPtr data(g_key_file_to_data(file.get(), &length, nullptr));
    if (!data) return false;
    // CONSISTENT makes a crash leave either the old or the new contents, not a mixture; DURABLE
    // also asks for the data to be flushed to disk.
    const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                          G_FILE_SET_CONTENTS_DURABLE);
    return g_file_set_contents_full(path.c_str(), data.get(), static_cast<gssize>(length), flags,
                                    0600, nullptr);
}

}  // namespace tovi
