/*
 * These tests check the order in which a settings store searches its files, the length limit on a
 * read, and what a write does to the user's file. The fixture gives each store test its own folder
 * with one user file and two system files, so a test writes the files it needs, builds a store
 * over them and looks at the result. Values written through one store are read back through a new
 * one, so they must have reached the disk. The last test needs no folder: it changes the process
 * environment, checks the file paths derived from it and puts the environment back.
 */
#include "platform/settings/settings_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "settings_fixture.h"

namespace tovi {
namespace {

using SettingsStoreTest = testing::SettingsTree;

// The user file is asked first, then the system files in list order, separately for each value.
// DataPath therefore stops at the user file, WaveDic at the first system file, and SecurityAlert
// is found only in the last one. A value in no file reads as nullopt, not as an empty string.
TEST_F(SettingsStoreTest, FirstFileThatHasTheValueWins) {
    WriteUser("DataPath=/user/data\n");
    WriteSystem("DataPath=/sys1/data\nWaveDic=sys1.vsd\n", 0);
    WriteSystem("WaveDic=sys2.vsd\nSecurityAlert=disable\n", 1);
    const SettingsStore store = Store();
    EXPECT_EQ(store.Read("DataPath", 260), "/user/data");
    EXPECT_EQ(store.Read("WaveDic", 260), "sys1.vsd");
    EXPECT_EQ(store.Read("SecurityAlert", 64), "disable");
    EXPECT_EQ(store.Read("InstalledPath", 260), std::nullopt);
}

TEST_F(SettingsStoreTest, ValuesAtTheLimitReadAndLongerOnesCountAsMissing) {
    // The limit counts the terminating zero byte, as the registry's buffer does.
    WriteUser("Fits=" + std::string(259, 'a') + "\nTooLong=" + std::string(260, 'a') + "\n");
    const SettingsStore store = Store();
    // 259 characters and the zero byte fill the limit of 260 exactly, while 260 characters would
    // need 261.
    EXPECT_EQ(store.Read("Fits", 260), std::string(259, 'a'));
    EXPECT_EQ(store.Read("TooLong", 260), std::nullopt);
    // The limit belongs to the read, not to the file: the value just read with 260 is missing when
    // asked for with 64.
    EXPECT_EQ(store.Read("Fits", 64), std::nullopt);
}

TEST_F(SettingsStoreTest, UnreadableFilesAreSkipped) {
    WriteFile(files_.userFile, "");
    // The helper call above is there for the folders it creates. Opening the stream again
    // truncates the file, so even the group header is gone.
    std::ofstream(files_.userFile) << "this is not a key file\n";
    WriteSystem("DataPath=/sys/data\n");
    EXPECT_EQ(Store().Read("DataPath", 260), "/sys/data");
}

TEST_F(SettingsStoreTest, WriteCreatesAPrivateUserFileAndKeepsOtherValues) {
    WriteSystem("SecurityAlert=enable\n");
    ASSERT_TRUE(Store().Write("SecurityAlert", "disable"));
    struct stat info;
    ASSERT_EQ(stat(files_.userFile.c_str(), &info), 0);
    // The mask drops the file type bits, leaving owner read and write and nothing for group or
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Store().Read("SecurityAlert", 64), "disable");

    // A second value joins the first; the system file is never touched.
    ASSERT_TRUE(Store().Write("DataPath", "/x"));
    EXPECT_EQ(Store().Read("SecurityAlert", 64), "disable");
    EXPECT_EQ(Store().Read("DataPath", 260), "/x");
    std::stringstream system;
    system << std::ifstream(files_.systemFiles[0]).rdbuf();
    EXPECT_EQ(system.str(), "[TovilaneViewer]\nSecurityAlert=enable\n");
}

TEST_F(SettingsStoreTest, WriteGoesThroughAUserFileThatIsALink) {
    const std::string real = root_ + "/dotfiles/TovilaneViewer.conf";
    WriteFile(real, "DataPath=/kept\n");
    // Creating a link does not create its parent folders, and WriteFile has only made those of the
    // real file.
    std::filesystem::create_directories(std::filesystem::path(files_.userFile).parent_path());
    std::filesystem::create_symlink(real, files_.userFile);
    ASSERT_TRUE(Store().Write("SecurityAlert", "disable"));
    EXPECT_TRUE(std::filesystem::is_symlink(files_.userFile));
    EXPECT_EQ(Store().Read("DataPath", 260), "/kept");
    EXPECT_EQ(Store().Read("SecurityAlert", 64), "disable");
}

TEST_F(SettingsStoreTest, WriteRefusesToReplaceAFileItCannotParse) {
    WriteFile(files_.userFile, "");
    std::ofstream(files_.userFile) << "garbage without a group\n";
    EXPECT_FALSE(Store().Write("SecurityAlert", "disable"));
    std::stringstream kept;
    kept << std::ifstream(files_.userFile).rdbuf();
    // The refused write must leave the old bytes in place, so the content is compared and not just
    // the return value.
    EXPECT_EQ(kept.str(), "garbage without a group\n");
}

TEST(SettingsFilesFromEnvironment, FollowsTheXdgVariables) {
    struct Case {
        const char* configHome;  // null: unset
        const char* configDirs;
        std::string userFile;
        std::vector<std::string> systemFiles;
    };
    const char* home = std::getenv("HOME");
    const std::string homeConfig =
        std::string(home ? home : "") + "/.config/ORVEL/TovilaneViewer.conf";
    // The rows cover a trailing slash, unset variables, a relative config home, an empty folder
    // list, and a list with relative and empty entries. From "rel::/d" only "/d" survives.
    const Case cases[] = {
        {"/c",
         "/a:/b/",
         "/c/ORVEL/TovilaneViewer.conf",
         {"/a/ORVEL/TovilaneViewer.conf", "/b/ORVEL/TovilaneViewer.conf"}},
        {nullptr, nullptr, homeConfig, {"/etc/xdg/ORVEL/TovilaneViewer.conf"}},
        {"relative", "", homeConfig, {"/etc/xdg/ORVEL/TovilaneViewer.conf"}},
        {"/c", "rel::/d", "/c/ORVEL/TovilaneViewer.conf", {"/d/ORVEL/TovilaneViewer.conf"}},
    };
    const char* savedHome = std::getenv("XDG_CONFIG_HOME");
    const char* savedDirs = std::getenv("XDG_CONFIG_DIRS");
    // The values are copied because setenv and unsetenv may invalidate what getenv returned. Later
    // the old pointers are only compared with null.
    const std::string keptHome = savedHome ? savedHome : "", keptDirs = savedDirs ? savedDirs : "";
    for (const Case& c : cases) {
        if (c.configHome)
            setenv("XDG_CONFIG_HOME", c.configHome, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        if (c.configDirs)
            setenv("XDG_CONFIG_DIRS", c.configDirs, 1);
        else
            unsetenv("XDG_CONFIG_DIRS");
        const SettingsFiles files = SettingsFilesFromEnvironment();
        EXPECT_EQ(files.userFile, c.userFile);
        EXPECT_EQ(files.systemFiles, c.systemFiles);
    }
    // A variable that was set to an empty string is restored as empty, and one that was unset is
    // unset again. The loop uses EXPECT, so a mismatch does not skip this.
    if (savedHome)
        setenv("XDG_CONFIG_HOME", keptHome.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (savedDirs)
        setenv("XDG_CONFIG_DIRS", keptDirs.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_DIRS");
}

}  // namespace
}  // namespace tovi
