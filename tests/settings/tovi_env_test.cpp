/*
 * These tests check how the program's environment object turns stored settings into paths,
 * switches, keys and file lists, and which defaults it uses when a value is missing or malformed.
 * Most of them write settings files into the fixture's private folder, build a CToviEnv over a
 * store for those files and compare what its getters return. The helpers replace a whole file, so
 * each new write also removes the values written there before. The audio test also changes an
 * environment variable and restores it, while the last test looks at the global object and the
 * build's own settings.
 */
#include "platform/settings/tovi_env.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/scramble.h"
#include "settings_fixture.h"

namespace tovi {
namespace {

using ToviEnvTest = testing::SettingsTree;

TEST_F(ToviEnvTest, PathsDeriveFromTheInstalledPathAlone) {
    // Both spellings of the folder must give the same paths, with no doubled slash after the
    // trailing one.
    for (const char* installed : {"/opt/app", "/opt/app/"}) {
        WriteSystem(std::string("InstalledPath=") + installed + "\n");
        const CToviEnv env(Store());
        EXPECT_TRUE(env.IsInstalled());
        EXPECT_EQ(env.GetDataPath(), "/opt/app/data") << installed;
        EXPECT_EQ(env.GetMusicPath(), "/opt/app/data/music");
        EXPECT_EQ(env.GetDlsPath(), "/opt/app/data/dls");
        EXPECT_EQ(env.GetImagePath(), "/opt/app/data/image");
        EXPECT_EQ(env.GetWaveDicPath(), "/opt/app/data/dic/pelund006b.vsd");
        EXPECT_EQ(env.GetDefaultSongPath(), "/opt/app/data/sample/tovilane.enka");
    }
}

TEST_F(ToviEnvTest, NotInstalledWithoutAnInstalledPath) {
    WriteSystem("DataPath=/d\n");
    const CToviEnv env(Store());
    EXPECT_FALSE(env.IsInstalled());
    EXPECT_EQ(env.GetDataPath(), "/d");
    WriteSystem("InstalledPath=/" + std::string(259, 'a') + "\n");  // one byte over the limit
    // The slash and 259 letters make 260 characters, 261 with the zero byte, so the value counts
    // as missing and the program as not installed.
    EXPECT_FALSE(CToviEnv(Store()).IsInstalled());
}

TEST_F(ToviEnvTest, StoredPathsAreUsedAsTheyStand) {
    WriteSystem("InstalledPath=/opt/app\nDataPath=/srv/data/\nDefaultEnkaFile=/songs/a.enka\n");
    const CToviEnv env(Store());
    // The stored trailing slash is returned unchanged, yet joining "music" to it below adds no
    // second slash.
    EXPECT_EQ(env.GetDataPath(), "/srv/data/");
    EXPECT_EQ(env.GetMusicPath(), "/srv/data/music");
    EXPECT_EQ(env.GetDefaultSongPath(), "/songs/a.enka");
}

TEST_F(ToviEnvTest, WaveDicRelativeGoesBelowTheDataFolder) {
    struct Case {
        const char* waveDic;
        const char* expected;
    };
    // An absolute path is used as it stands only if it is already normalised. The third row fails
    // that, so it is appended to "/opt/app/data/" with its own leading slash, which gives the
    // double slash. An empty value selects the default dictionary, as a missing one does.
    const Case cases[] = {
        {"voice/x.vsd", "/opt/app/data/voice/x.vsd"},
        {"/abs/x.vsd", "/abs/x.vsd"},
        {"/abs/../x.vsd", "/opt/app/data//abs/../x.vsd"},  // not normalised: taken as relative
        {"", "/opt/app/data/dic/pelund006b.vsd"},
    };
    for (const Case& c : cases) {
        WriteSystem(std::string("InstalledPath=/opt/app\nWaveDic=") + c.waveDic + "\n");
        EXPECT_EQ(CToviEnv(Store()).GetWaveDicPath(), c.expected) << c.waveDic;
    }
}

TEST_F(ToviEnvTest, ChangedSettingsTakeEffectOnTheNextRequest) {
    WriteSystem("InstalledPath=/opt/app\n");
    const CToviEnv env(Store());
    EXPECT_EQ(env.GetDataPath(), "/opt/app/data");
    // The object was built before this file existed. The new value can only show up if the getter
    // reads the files again, and the user file then wins.
    WriteUser("DataPath=/elsewhere\n");
    EXPECT_EQ(env.GetDataPath(), "/elsewhere");
}

TEST_F(ToviEnvTest, SecurityAlertIsOffOnlyForExactlyDisable) {
    struct Case {
        const char* line;
        bool enabled;
    };
    // The comparison is exact: a capital letter, a trailing space or a written backslash and s all
    // leave the notice on, and so does a missing value.
    const Case cases[] = {
        {"", true},
        {"SecurityAlert=disable\n", false},
        {"SecurityAlert=Disable\n", true},
        {"SecurityAlert=enable\n", true},
        {"SecurityAlert=disable \n", true},
        {"SecurityAlert=disable\\s\n", true},
    };
    for (const Case& c : cases) {
        WriteUser(c.line);
        EXPECT_EQ(CToviEnv(Store()).IsSecurityAlertEnabled(), c.enabled) << c.line;
    }
    // Over 63 bytes the value cannot be read, so the notice stays on.
    WriteUser("SecurityAlert=disable" + std::string(60, ' ') + "x\n");
    EXPECT_TRUE(CToviEnv(Store()).IsSecurityAlertEnabled());
}

TEST_F(ToviEnvTest, SetSecurityAlertPersistsInTheUsersFile) {
    WriteSystem("InstalledPath=/opt/app\n");
    CToviEnv env(Store());
    env.SetSecurityAlert(false);
    EXPECT_FALSE(env.IsSecurityAlertEnabled());
    // The object that made the change is asked first, then a new one, which can know the change
    // only from the file.
    EXPECT_FALSE(CToviEnv(Store()).IsSecurityAlertEnabled());
    env.SetSecurityAlert(true);
    EXPECT_TRUE(CToviEnv(Store()).IsSecurityAlertEnabled());
}

TEST_F(ToviEnvTest, ScrambleKeyAndSaltFallBackToTheirDefaults) {
    struct Case {
        const char* value;
        uint16_t key;
    };
    // Decimal and hexadecimal are both accepted, so "4660" and "0x1234" give the same key. 0xffff
    // is the largest value that fits 16 bits; 0x10000, a negative number, trailing letters and an
    // empty value all fall back to the default.
    const Case cases[] = {
        {nullptr, 0x5A3C},   {"0x1234", 0x1234}, {"4660", 0x1234}, {"0xffff", 0xFFFF},
        {"0x10000", 0x5A3C}, {"-1", 0x5A3C},     {"12ab", 0x5A3C}, {"", 0x5A3C},
    };
    // The free function returns the key in use by the process, which is a different thing from the
    // stored key that the getter returns. It is noted here so that each turn of the loop can show
    // it unchanged.
    const uint16_t processKey = GetScrambleKey();
    for (const Case& c : cases) {
        WriteUser(c.value ? std::string("ScrambleKey=") + c.value + "\n" : "");
        const CToviEnv env(Store());
        EXPECT_EQ(env.GetScrambleKey(), c.key) << (c.value ? c.value : "(none)");
        EXPECT_EQ(GetScrambleKey(), processKey) << "reading the settings sets no key of its own";
    }

    struct SaltCase {
        std::string value;
        std::string salt;
    };
    // The salt must have the exact length: 26 characters are taken, while 9 and 27 give the
    // default.
    const SaltCase salts[] = {
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},
        {"too-short", std::string(kDefaultDigestSalt)},
        {std::string(27, 'x'), std::string(kDefaultDigestSalt)},
    };
    for (const SaltCase& c : salts) {
        WriteUser("DigestSalt=" + c.value + "\n");
        EXPECT_EQ(CToviEnv(Store()).GetDigestSalt(), c.salt) << c.value;
    }
}

TEST_F(ToviEnvTest, AudioBackendAndOffset) {
    const char* saved = std::getenv("TOVILANE_AUDIO");
    const std::string kept = saved ? saved : "";
    // The variable overrides the stored backend, so one left over from the caller's shell would
    // hide the settings tested next.
    unsetenv("TOVILANE_AUDIO");
    WriteUser("");
    EXPECT_EQ(CToviEnv(Store()).GetAudioBackend(), "alsa");
    WriteUser("AudioBackend=wav:/tmp/out\nAVOffsetMs=-40\n");
    EXPECT_EQ(CToviEnv(Store()).GetAudioBackend(), "wav:/tmp/out");
    EXPECT_EQ(CToviEnv(Store()).GetAvOffsetMs(), -40);
    // The file still names the wav backend at this point, which shows that the variable has
    // priority.
    setenv("TOVILANE_AUDIO", "null", 1);
    EXPECT_EQ(CToviEnv(Store()).GetAudioBackend(), "null");
    // An offset must be a whole number with nothing after it; "12ms" gives 0, not 12.
    for (const char* bad : {"", "12ms", "x"}) {
        WriteUser(std::string("AVOffsetMs=") + bad + "\n");
        EXPECT_EQ(CToviEnv(Store()).GetAvOffsetMs(), 0) << bad;
    }
    if (saved)
        setenv("TOVILANE_AUDIO", kept.c_str(), 1);
    else
        unsetenv("TOVILANE_AUDIO");
}

TEST_F(ToviEnvTest, FindFilesListsMatchingFilesSortedBelowTheInstalledPath) {
    const std::string folder = root_ + "/app/image/set1";
    std::filesystem::create_directories(folder + "/sub.pn_");  // a folder that matches
    for (const char* name : {"b.pn_", "a.pn_", "C.pn_", "notes.txt"})
        std::ofstream(folder + "/" + name);
    WriteSystem("InstalledPath=" + root_ + "/app\n");
    const CToviEnv env(Store());

    // The list starts with an entry of its own to show that results are added and the old content
    // is kept.
    std::vector<std::string> list{"/zzz/kept"};
    // The return value counts the three files added, not the four entries now in the list. The
    // matching folder and notes.txt are left out. In byte order the capital C comes before a and
    // b.
    EXPECT_EQ(env.FindFiles("image/set1", "*.pn_", list), 3);
    const std::vector<std::string> expected{folder + "/C.pn_", folder + "/a.pn_", folder + "/b.pn_",
                                            "/zzz/kept"};
    EXPECT_EQ(list, expected) << "appended, then the whole list sorted by bytes";

    std::vector<std::string> absolute;
    // An absolute folder is searched as given, not below the installed path, and its trailing
    // slash is not doubled in the result.
    EXPECT_EQ(env.FindFiles(folder + "/", "a*", absolute), 1);
    EXPECT_EQ(absolute, std::vector<std::string>{folder + "/a.pn_"});

    std::vector<std::string> none;
    // A pattern without a match and a folder that does not exist both return -1. Zero is kept for
    // the case where something matched but none of it was a file.
    EXPECT_EQ(env.FindFiles("image/set1", "*.mi_", none), -1);
    EXPECT_EQ(env.FindFiles("image/missing", "*", none), -1);
    EXPECT_EQ(env.FindFiles("image/set1", "sub*", none), 0) << "only a folder matched";
    EXPECT_TRUE(none.empty());
}

TEST(GetFileTitle, DropsFolderAndExactExtension) {
    struct Case {
        const char* path;
        const char* extension;
        const char* title;
    };
    // The extension is removed only at the end of the last path component and only in the same
    // case. A folder name that contains it is left alone, a path ending in a slash has an empty
    // title, and so has a file named just like the extension.
    const Case cases[] = {
        {"/a/b/drum01.mi_", ".mi_", "drum01"},
        {"drum01.mi_", ".mi_", "drum01"},
        {"/a/b/drum01.MI_", ".mi_", "drum01.MI_"},
        {"/a/b/", ".mi_", ""},
        {"/a/x", ".mi_", "x"},
        {"/a/.mi_", ".mi_", ""},
        {"/a.mi_/name", ".mi_", "name"},
        {"/a/b.txt", "", "b.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetFileTitle(c.path, c.extension), c.title) << c.path;
}

TEST(ToviEnvGlobal, SeesTheBuildsOwnInstallation) {
    // The test runner points XDG_CONFIG_DIRS at the build's settings file.
    EXPECT_TRUE(ToviEnv().IsInstalled());
    // The path is compared with the folder compiled into the test, so this passes only when the
    // runner has set up the environment.
    EXPECT_EQ(ToviEnv().GetDataPath(), TOVI_DATA_DIR);
}

}  // namespace
}  // namespace tovi
