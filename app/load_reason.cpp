/*
 * Turns a failed load into one line of text. A failed write-back is explained from the permissions
 * of the file and its folder; a failure of the file stage is explained by reading the file a
 * second time, and other errors pass through as they came.
 */
#include "app/load_reason.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>

#include "app/interface_language.h"
#include "record/song_file.h"

namespace tovi {
namespace {

constexpr int32_t kCannotWriteBack = static_cast<int32_t>(0x80000002);

std::string OwnerName(uid_t uid) {
    if (const passwd* entry = getpwuid(uid)) return entry->pw_name;
    return "uid " + std::to_string(uid);
}

// The mask drops the file type bits, so 0100444 shows as "0444"; four digits and the terminator
// fit the buffer.
std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".", so the result can go straight to
// stat and statvfs.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rewrite that removes the personal data was refused: say by what.
std::string WriteProblem(const std::string& path) {
    struct stat file {};
    struct stat folder {};
    const std::string dir = FolderOf(path);
    // The checks run from the file outwards and the first match is reported; a stat that fails
    // just passes on to the next check.
    if (stat(path.c_str(), &file) == 0 && !(file.st_mode & S_IWUSR))
        return Tr("the file holds personal data and is read-only (owner ") +
               OwnerName(file.st_uid) + Tr(", mode ") + Mode(file.st_mode) +
               Tr("), so it cannot be blanked");
    if (stat(dir.c_str(), &folder) == 0 && !(folder.st_mode & S_IWUSR))
        return Tr("the file holds personal data and its folder ") + dir +
               Tr(" is not writable (owner ") + OwnerName(folder.st_uid) + Tr(", mode ") +
               Mode(folder.st_mode) + Tr("), so it cannot be blanked");
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return Tr(
            "the file holds personal data and lies on a read-only file system, so it "
            "cannot be blanked");
    return Tr("the file holds personal data and could not be rewritten without it");
}

// LoadSongFile's texts end in ": <path>" or name the path after "open";
// the first line already shows it.
std::string WithoutPath(std::string text, const std::string& path) {
    const std::string tail = ": " + path;
    if (text.size() > tail.size() &&
        text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        text.resize(text.size() - tail.size());
    // Erasing the space and the path but not the colon turns "open /a/b: reason" into "open:
    // reason".
    const std::string named = " " + path + ":";
    if (const size_t at = text.find(named); at != std::string::npos)
        text.erase(at, path.size() + 1);
    return text;
}

}  // namespace

std::string SongLoadReason(const std::string& path, int32_t resultCode,
                           const std::string& loadError, std::string_view salt) {
    if (resultCode == kCannotWriteBack) return WriteProblem(path);
    constexpr std::string_view kFileStage = "file: ";
    if (!loadError.starts_with(kFileStage)) return loadError;
    // The file stage tells only that it failed; read the file again, without
    // writing, to say how.
    auto contents = LoadSongFile(path, salt);
    if (!contents.ok()) return WithoutPath(contents.error().message, path);
    // The digest comes before the format: in a damaged file a field outside the format is only a
    // consequence.
    if (!contents.value().digestValid)
        return Tr("the digest does not match the record: the file was changed or damaged");
    // Only the stage prefix is cut; what follows it in loadError names the problem.
    return Tr("the record is outside the format: ") + loadError.substr(kFileStage.size());
}

}  // namespace tovi
