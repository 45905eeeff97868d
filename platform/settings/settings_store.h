// The program's settings: one group [TovilaneViewer] in the files
// ORVEL/TovilaneViewer.conf below $XDG_CONFIG_HOME (default ~/.config) and
// then below each folder of $XDG_CONFIG_DIRS (default /etc/xdg). A value is
// taken from the first file that has it, so the user's file always wins;
// writes go to the user's file only, which is created with mode 0600.
//
// Every Read opens the files afresh, so a changed file takes effect on the
// next read. A store holds only its file names and may be read from any
// thread; writes are made by one thread (the user-interface thread).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi {

inline constexpr const char* kSettingsGroup = "TovilaneViewer";
inline constexpr const char* kSettingsFileName = "ORVEL/TovilaneViewer.conf";

struct SettingsFiles {
    std::string userFile;                  // read first, and the only one written
    std::vector<std::string> systemFiles;  // read in this order after the user's
};

// The files named by the XDG variables as they are now. Empty or relative
// folders in the variables are ignored, as the XDG rules ask.
SettingsFiles SettingsFilesFromEnvironment();

class SettingsStore {
  public:
    explicit SettingsStore(SettingsFiles files);

    // The value from the first file that has it. A value of more than
    // maxBytes - 1 bytes (maxBytes counts a terminating zero byte, as the
    // registry's buffers do) cannot be read and counts as missing, and so
    // does a file that cannot be parsed.
    std::optional<std::string> Read(std::string_view name, size_t maxBytes) const;

    // Sets the value in the user's file, keeping its other values and
    // comments; the file is replaced atomically. False when it cannot be
    // written.
    bool Write(std::string_view name, std::string_view value) const;

    const SettingsFiles& Files() const { return files_; }

  private:
    SettingsFiles files_;
};

}  // namespace tovi
