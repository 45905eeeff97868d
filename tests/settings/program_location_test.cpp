// Where a program finds its data when no settings file names it: its own
// build tree, else the installed layout around it; the settings still win.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/settings/tovi_env.h"
#include "settings_fixture.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

class ProgramLocation : public testing::SettingsTree {
  protected:
    // Makes the files named, and the folders named with a trailing "/",
    // below the test's root.
    void Make(std::initializer_list<std::string_view> paths) {
        for (const std::string_view path : paths) {
            const fs::path full = fs::path(root_) / path;
            fs::create_directories(full.parent_path());
            if (!path.ends_with('/')) std::ofstream(full) << "x";
        }
    }
    std::string At(const char* path) const { return (fs::path(root_) / path).string(); }
};

TEST_F(ProgramLocation, BuildTreeThenInstalledLayoutThenNothing) {
    Make({"build/CMakeCache.txt", "build/data/", "build/cli/tovilane",
          "build/tools/kitbuild/tovi-kitbuild", "nodata/CMakeCache.txt", "nodata/cli/tovilane",
          "usr/share/tovilane/data/", "usr/bin/tovilane", "bare/bin/tovilane", "opt/tovilane/data/",
          "opt/tovilane/tovilane"});
    EXPECT_EQ(InstalledPathBesideProgram(At("build/cli/tovilane")), At("build"));
    EXPECT_EQ(InstalledPathBesideProgram(At("build/tools/kitbuild/tovi-kitbuild")), At("build"));
    // A cache without the data kit beside it is some other build.
    EXPECT_EQ(InstalledPathBesideProgram(At("nodata/cli/tovilane")), "");
    EXPECT_EQ(InstalledPathBesideProgram(At("usr/bin/tovilane")), At("usr/share/tovilane"));
    EXPECT_EQ(InstalledPathBesideProgram(At("bare/bin/tovilane")), "");
    // Data beside a program that is not in a bin folder is not its installation.
    EXPECT_EQ(InstalledPathBesideProgram(At("opt/tovilane/tovilane")), "");
    EXPECT_EQ(InstalledPathBesideProgram("tovilane"), "");
}

TEST_F(ProgramLocation, SettingsWinOverTheProgramsOwnPlace) {
    WriteSystem("DataPath=/d\n");
    const CToviEnv fallback(Store(), "/beside/program");
    EXPECT_TRUE(fallback.IsInstalled());
    EXPECT_EQ(fallback.GetInstalledPath(), "/beside/program");
    EXPECT_EQ(fallback.GetDataPath(), "/d");

    WriteUser("InstalledPath=/from/settings\n");
    const CToviEnv configured(Store(), "/beside/program");
    EXPECT_EQ(configured.GetInstalledPath(), "/from/settings");
    EXPECT_EQ(configured.GetWaveDicPath(), "/d/dic/pelund006b.vsd");
}

}  // namespace
}  // namespace tovi
