/*
 * Turns the settings into the paths and options the program runs with. The constructor fixes the
 * installed path, scramble key and digest salt for the object's life, while the other getters go
 * back to the store on each call and so follow edits to the files. Most paths build on
 * GetDataPath, which falls back to the installed path. ToviEnv builds the shared instance and
 * supplies a path found beside the executable for when the settings name none.
 */
#include "platform/settings/tovi_env.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/scramble.h"

namespace tovi {
namespace {

// "0x1F" gives 31 and "31" gives the same. "0x" alone is too short for the prefix test, so it is
// read as decimal, stops at the x and yields the default.
uint16_t ParseScrambleKey(const std::optional<std::string>& value) {
    if (!value || value->empty()) return kDefaultScrambleKey;
    std::string_view text = *value;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
    // The end test refuses trailing text such as "12ab", and the last one refuses 65536, which
    // fits unsigned but not the 16-bit key.
    if (error != std::errc() || end != text.data() + text.size() || parsed > 0xFFFF)
        return kDefaultScrambleKey;
    return static_cast<uint16_t>(parsed);
}

}  // namespace

CToviEnv::CToviEnv(SettingsStore store, std::string fallbackInstalledPath)
    : store_(std::move(store)) {
    // A stored value wins over the fallback even when it is empty, because Read then still returns
    // a string.
    if (auto installed = store_.Read(kInstalledPathValue, kPathValueBytes)) {
        installedPath_ = std::move(*installed);
        installed_ = true;
    } else if (!fallbackInstalledPath.empty()) {
        installedPath_ = std::move(fallbackInstalledPath);
        installed_ = true;
    }
    scrambleKey_ = ParseScrambleKey(store_.Read(kScrambleKeyValue, kPathValueBytes));
    auto salt = store_.Read(kDigestSaltValue, kPathValueBytes);
    // A salt of 25 or 27 bytes is not padded or cut; the default takes its place.
    digestSalt_ =
        salt && salt->size() == kDigestSaltChars ? *salt : std::string(kDefaultDigestSalt);
}

std::string CToviEnv::GetDataPath() const {
    if (auto value = store_.Read(kDataPathValue, kPathValueBytes)) return *value;
    return JoinPath(installedPath_, "data");
}

std::string CToviEnv::GetMusicPath() const {
    return JoinPath(GetDataPath(), "music");
}
std::string CToviEnv::GetDlsPath() const {
    return JoinPath(GetDataPath(), "dls");
}
std::string CToviEnv::GetImagePath() const {
    return JoinPath(GetDataPath(), "image");
}

// The file is not checked for existence, so a caller must be ready for the returned path to be
// missing.
std::string CToviEnv::GetWaveDicPath() const {
    const std::string dataPath = GetDataPath();
    const auto value = store_.Read(kWaveDicValue, kPathValueBytes);
    if (value && !value->empty()) {
        std::error_code error;
        const std::filesystem::path full = std::filesystem::absolute(*value, error);
        if (!error) {
            // absolute() puts the working directory before a relative value, so equality holds
            // just for one already absolute and normalised. "/a/b.vsd" is returned as it is;
            // "b.vsd" and "/a/../b.vsd" differ from their full form and go below the data folder.
            if (full.lexically_normal().string() == *value) return *value;
            return JoinPath(dataPath, *value);
        }
    }
    return JoinPath(JoinPath(dataPath, "dic"), "pelund006b.vsd");
}

std::string CToviEnv::GetDefaultSongPath() const {
    if (auto value = store_.Read(kDefaultEnkaFileValue, kPathValueBytes)) return *value;
    return JoinPath(JoinPath(GetDataPath(), "sample"), "tovilane.enka");
}

bool CToviEnv::IsSecurityAlertEnabled() const {
    // A missing or overlong value leaves the alert on, as does a different spelling such as
    // "Disable".
    const auto value = store_.Read(kSecurityAlertValue, kSecurityAlertBytes);
    return !(value && *value == "disable");
}

void CToviEnv::SetSecurityAlert(bool enable) {
    (void)store_.Write(kSecurityAlertValue, enable ? "enable" : "disable");
}

std::string CToviEnv::GetAudioBackend() const {
    const char* fromEnvironment = std::getenv("TOVILANE_AUDIO");
    // An empty variable counts as unset and lets the stored value decide.
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    if (auto value = store_.Read(kAudioBackendValue, kPathValueBytes); value && !value->empty())
        return *value;
    return "alsa";
}

int CToviEnv::GetAvOffsetMs() const {
    const auto value = store_.Read(kAvOffsetMsValue, kPathValueBytes);
    if (!value) return 0;
    int offsetMs = 0;
    const char* first = value->data();
    const char* last = first + value->size();
    // from_chars takes a minus sign but no plus, so "+40" needs this step to give 40.
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, offsetMs);
    // Text that is not wholly a number, such as "40ms", gives 0 and not 40; so do an empty value
    // and one too large for int.
    if (error != std::errc() || end != last) return 0;
    return offsetMs;
}

bool CToviEnv::IsVoiceReverbEnabled() const {
    const auto value = store_.Read(kVoiceReverbValue, kPathValueBytes);
    // The comparison is exact: "False" or "no" leaves the reverb on.
    return !value || !(*value == "0" || *value == "false" || *value == "off");
}

std::string CToviEnv::GetLanguage() const {
    return store_.Read(kLanguageValue, kPathValueBytes).value_or("");
}

int CToviEnv::FindFiles(const std::string& folder, const std::string& pattern,
                        std::vector<std::string>& list) const {
    // An empty folder also lands at the installed path; the empty test must come first because
    // front() needs a character.
    const std::string base =
        !folder.empty() && folder.front() == '/' ? folder : JoinPath(installedPath_, folder);
    return ListMatchingFiles(base, pattern, list);
}

std::string InstalledPathBesideProgram(const std::string& programPath) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = fs::path(programPath).parent_path();
    // A bare program name without a folder gives no place to search from.
    if (folder.empty()) return {};
    // A build tree keeps its programs one or two folders below its top
    // (cli/tovilane, tools/kitbuild/tovi-kitbuild).
    fs::path candidate = folder;
    // For /b/tools/kitbuild/tovi-kitbuild the three passes try /b/tools/kitbuild, /b/tools and /b.
    // Both CMakeCache.txt and data must be present, so a source folder with data alone does not
    // match.
    for (int level = 0; level < 3 && !candidate.empty(); ++level) {
        if (fs::is_regular_file(candidate / "CMakeCache.txt", error) &&
            fs::is_directory(candidate / "data", error))
            return candidate.string();
        // The parent of the root is the root itself, so going on would repeat the same test.
        if (candidate == candidate.root_path()) break;
        candidate = candidate.parent_path();
    }
    // The layout cmake/Install.cmake installs.
    const fs::path share = folder.parent_path() / "share" / "tovilane";
    // /usr/bin/tovilane leads to /usr/share/tovilane, and just when data exists in it; a program
    // outside a folder named bin gets the empty result.
    if (folder.filename() == "bin" && fs::is_directory(share / "data", error))
        return share.string();
    return {};
}

CToviEnv& ToviEnv() {
    // A local static is initialised once even if several threads make the first call together. The
    // lambda's result is built in place, which lets a class without copy or move be returned.
    static CToviEnv env = [] {
        std::error_code error;
        const std::filesystem::path program =
            std::filesystem::read_symlink("/proc/self/exe", error);
        // If the link to the running program cannot be read, the fallback is empty and the
        // settings alone decide whether the program counts as installed.
        return CToviEnv(SettingsStore(SettingsFilesFromEnvironment()),
                        error ? std::string() : InstalledPathBesideProgram(program.string()));
    }();
    return env;
}

}  // namespace tovi
