// The installation environment: where the program is installed, every data
// folder and file derived from that, the listing of data folders, and the
// user's one persistent choice (the privacy notice). Nothing else in the
// program reads or writes the settings files.
//
// The programs (the viewer, the command line, the tools) build one through
// ToviEnv() when they start and hand its folders, digest salt and scramble
// key down; the libraries below them never reach for it. Building it sets
// nothing else: a program that reads or writes scrambled files applies the
// key itself (SetScrambleKey of foundation/scramble.h) before it does.
//
// Threads: the paths are re-read from the settings files on every request
// and may be asked for from any thread; SetSecurityAlert is called by the
// user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// JoinPath and GetFileTitle, which the callers of these paths use.
#include "foundation/file_paths.h"
#include "platform/settings/settings_store.h"

namespace tovi {

// Value names and their limits, counting a terminating zero byte.
inline constexpr const char* kInstalledPathValue = "InstalledPath";
inline constexpr const char* kDataPathValue = "DataPath";
inline constexpr const char* kWaveDicValue = "WaveDic";
inline constexpr const char* kDefaultEnkaFileValue = "DefaultEnkaFile";
inline constexpr const char* kSecurityAlertValue = "SecurityAlert";
inline constexpr const char* kScrambleKeyValue = "ScrambleKey";
inline constexpr const char* kDigestSaltValue = "DigestSalt";
inline constexpr const char* kAudioBackendValue = "AudioBackend";
inline constexpr const char* kAvOffsetMsValue = "AVOffsetMs";
inline constexpr const char* kVoiceReverbValue = "VoiceReverb";
inline constexpr const char* kLanguageValue = "Language";
inline constexpr size_t kPathValueBytes = 260;
inline constexpr size_t kSecurityAlertBytes = 64;

// 26 characters; the digest hashes them followed by one zero byte.
inline constexpr std::string_view kDefaultDigestSalt = "tovilane-song-digest-v1.00";
inline constexpr size_t kDigestSaltChars = 26;

class CToviEnv {
  public:
    // Reads "InstalledPath", "ScrambleKey" and "DigestSalt" once, in that
    // order. `fallbackInstalledPath`, when not empty, stands in for an
    // "InstalledPath" the settings do not give.
    explicit CToviEnv(SettingsStore store, std::string fallbackInstalledPath = {});
    virtual ~CToviEnv() = default;
    CToviEnv(const CToviEnv&) = delete;
    CToviEnv& operator=(const CToviEnv&) = delete;

    // True when "InstalledPath" could be read at construction.
    bool IsInstalled() const { return installed_; }
    const std::string& GetInstalledPath() const { return installedPath_; }

    // "DataPath" exactly as stored, else the installed path joined with "data".
    std::string GetDataPath() const;
    std::string GetMusicPath() const;  // data folder + "music"
    std::string GetDlsPath() const;    // data folder + "dls"
    std::string GetImagePath() const;  // data folder + "image"
    // "WaveDic" when it is an absolute, normalised path; a relative (or not
    // normalised) value below the data folder; else data/dic/pelund006b.vsd.
    std::string GetWaveDicPath() const;
    // "DefaultEnkaFile" exactly as stored, else data/sample/tovilane.enka.
    std::string GetDefaultSongPath() const;

    // False only when "SecurityAlert" reads exactly "disable".
    bool IsSecurityAlertEnabled() const;
    // Writes "enable" or "disable" to the user's file; errors are ignored.
    void SetSecurityAlert(bool enable);

    // The 16-bit key of scrambled data files; 0x5A3C unless "ScrambleKey"
    // holds a number (decimal, or hexadecimal with 0x) of at most 0xFFFF.
    uint16_t GetScrambleKey() const { return scrambleKey_; }
    // The 26 salt characters (without the zero byte); the default unless
    // "DigestSalt" holds exactly 26 bytes.
    const std::string& GetDigestSalt() const { return digestSalt_; }
    // TOVILANE_AUDIO when set, else "AudioBackend", else "alsa".
    std::string GetAudioBackend() const;
    // "AVOffsetMs" as a signed number of milliseconds, 0 when missing or not a number.
    int GetAvOffsetMs() const;
    // "VoiceReverb": 0 (or "false", "off") turns the room around the voice
    // off; on when missing.
    bool IsVoiceReverbEnabled() const;
    // "Language" exactly as stored ("ja", "en"; empty when missing): the
    // interface language the user forces over the locale's.
    std::string GetLanguage() const;

    // ListMatchingFiles (foundation/file_paths.h) of `folder`, where a
    // folder that does not begin with "/" is taken below the installed path
    // (not the data folder).
    int FindFiles(const std::string& folder, const std::string& pattern,
                  std::vector<std::string>& list) const;

    const SettingsStore& Store() const { return store_; }

  private:
    SettingsStore store_;
    bool installed_ = false;
    std::string installedPath_;
    uint16_t scrambleKey_;
    std::string digestSalt_;
};

// The program's environment, built from the XDG settings files at the first
// call, which the program makes when it starts. When they name no
// "InstalledPath", the one beside the running program is used. For the
// programs only: a library takes what it needs from it as arguments.
CToviEnv& ToviEnv();

// Where the program at `programPath` finds its data without settings: the
// build tree it was built in (its folder or one of the two above, the
// nearest that holds CMakeCache.txt and data/), else the installed
// layout around it (<prefix>/bin/program with <prefix>/share/tovilane/data);
// empty when neither is there.
std::string InstalledPathBesideProgram(const std::string& programPath);

}  // namespace tovi
