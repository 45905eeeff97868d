// The interface's two languages without a display: which one the locale
// and the setting choose, the English catalogue covering the program's
// texts, the Japanese ones unchanged, and the song's title in the window's.
#include <gtest/gtest.h>

#include <string>

#include "app/app_strings.h"
#include "app/interface_language.h"
#include "app/main_wnd.h"
#include "app/tovi_dialogs.h"

namespace tovi {
namespace {

// ChooseUiLanguage takes the variables as arguments, so the rows need not change the process
// environment. A null stands for an unset variable.
TEST(UiLanguageChoice, TheSettingWinsThenLanguageThenTheLocaleAndAnythingElseIsJapanese) {
    constexpr auto ja = UiLanguage::kJapanese;
    constexpr auto en = UiLanguage::kEnglish;
    struct Case {
        const char* setting;
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        UiLanguage expected;
    };
    // Most rows differ from a neighbour in one respect, to show which input decides. With LANGUAGE
    // "de:fr_FR:en_GB" the list is walked from the left: de and fr_FR have no catalogue, en_GB
    // counts as English, so the German locale never gets to decide. "EN" does not count as "en":
    // the setting is compared with regard to case, and the ja_JP locale decides.
    const Case cases[] = {
        {"", nullptr, nullptr, nullptr, nullptr, ja},  // nothing set: the C locale
        {"", nullptr, nullptr, nullptr, "C", ja},
        {"", nullptr, nullptr, nullptr, "C.UTF-8", ja},
        {"", nullptr, nullptr, nullptr, "POSIX", ja},
        {"", nullptr, nullptr, nullptr, "ja_JP.UTF-8", ja},
        {"", nullptr, nullptr, nullptr, "en_US.UTF-8", en},
        {"", nullptr, nullptr, nullptr, "en", en},
        {"", nullptr, nullptr, nullptr, "de_DE.UTF-8", ja},  // no catalogue of its own
        {"", nullptr, nullptr, "en_GB.UTF-8", "ja_JP.UTF-8", en},
        {"", nullptr, "ja_JP.UTF-8", "en_GB.UTF-8", "en_GB.UTF-8", ja},
        {"", "en", nullptr, nullptr, "C.UTF-8", en},
        {"", "en", nullptr, nullptr, "C", ja},  // gettext ignores LANGUAGE in C
        {"", "en", "C", nullptr, "ja_JP.UTF-8", ja},
        {"", "en", nullptr, nullptr, nullptr, ja},
        {"", "ja:en", nullptr, nullptr, "en_US.UTF-8", ja},
        {"", "de:fr_FR:en_GB", nullptr, nullptr, "de_DE.UTF-8", en},  // the first with a catalogue
        {"", "de:fr", nullptr, nullptr, "en_US.UTF-8", en},
        {"", "", nullptr, nullptr, "en_US.UTF-8", en},
        {"ja", "en", "en_US.UTF-8", nullptr, nullptr, ja},
        {"en", nullptr, nullptr, nullptr, "ja_JP.UTF-8", en},
        {"en", nullptr, nullptr, nullptr, nullptr, en},
        {"fr", nullptr, nullptr, nullptr, "en_US.UTF-8", en},  // not a value: the locale's
        {"EN", nullptr, nullptr, nullptr, "ja_JP.UTF-8", ja},
    };
    // Streaming a null const char* is undefined, so unset variables are printed as "-".
    for (const Case& c : cases)
        EXPECT_EQ(ChooseUiLanguage(c.setting, c.language, c.lcAll, c.lcMessages, c.lang),
                  c.expected)
            << "setting " << c.setting << ", LANGUAGE " << (c.language ? c.language : "-")
            << ", LC_ALL " << (c.lcAll ? c.lcAll : "-") << ", LC_MESSAGES "
            << (c.lcMessages ? c.lcMessages : "-") << ", LANG " << (c.lang ? c.lang : "-");
}

// The bytes are read as unsigned because plain char may be signed: 0x89 would then be -119 and
// pass as ASCII. An empty text passes too, which is why the catalogue test checks for emptiness
// separately.
bool IsAscii(const std::string& text) {
    for (const unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Every text of the string table and of the playback threads, by number.
constexpr unsigned kTextIds[] = {
    kStrUsage,
    kStrAskWhilePlaying,
    kStrAskOpenNew,
    kStrCaption,
    kStrCannotRead,
    kStrImagesUnreadable,
    kStrNotInstalled,
    kStrOutOfMemory,
    kStrWaveInitFailed,
    kStrOutOfResources,
    kStrInvalidData,
    kStrCannotWrite,
    kStrWaveDeviceOpenFailed,
    kStrMidiThreadFailed,
    kStrWaveThreadFailed,
    kStrInterfaceNotFound,
    kStrSynthInitFailed,
    kStrDlsLoadFailed,
    kStrVoiceDataInitFailed,
};

// The chosen language is shared state that LoadAppString reads, so the order matters: the Japanese
// texts are saved before any language is applied, English is checked against them, and the switch
// back must give the same texts again.
TEST(UiLanguageCatalogues, EnglishCoversEveryTextAndJapaneseKeepsTheProgramsOwn) {
    std::vector<std::string> japanese;
    for (const unsigned id : kTextIds) japanese.push_back(LoadAppString(id));
    const std::string japaneseNotice = SecurityAlertText();

    // An ASSERT, since the checks below mean nothing if the switch to English failed.
    ASSERT_EQ(ApplyUiLanguage("en"), UiLanguage::kEnglish);
    // japanese was filled in the order of kTextIds, so the same index gives the same text in both
    // languages.
    for (size_t i = 0; i < std::size(kTextIds); ++i) {
        const std::string english = LoadAppString(kTextIds[i]);
        EXPECT_FALSE(english.empty()) << kTextIds[i];
        // A Japanese text left over means a missing or mistyped message id.
        EXPECT_TRUE(IsAscii(english)) << kTextIds[i] << ": " << english;
        // Both languages must have the placeholder or both lack it; a translation that lost it
        // would drop the path from the message.
        EXPECT_EQ(english.find("%s") != std::string::npos,
                  japanese[i].find("%s") != std::string::npos)
            << "the path's place is kept: " << english;
    }
    EXPECT_EQ(LoadAppString(kStrCaption), "Tovilane Viewer");
    EXPECT_EQ(FormatWithPath(LoadAppString(kStrCannotRead), "/tmp/a.enka"),
              "The file (/tmp/a.enka) could not be read.");
    EXPECT_TRUE(IsAscii(SecurityAlertText())) << SecurityAlertText();
    // In gettext the empty message id is the entry that carries the catalogue's header, so an
    // empty text must not be looked up as it is.
    EXPECT_EQ(Tr(std::string()), "") << "not the catalogue's header";

    ASSERT_EQ(ApplyUiLanguage("ja"), UiLanguage::kJapanese);
    for (size_t i = 0; i < std::size(kTextIds); ++i)
        EXPECT_EQ(LoadAppString(kTextIds[i]), japanese[i]) << kTextIds[i];
    EXPECT_EQ(LoadAppString(kStrCaption), "Tovilane ビューアー");
    EXPECT_EQ(SecurityAlertText(), japaneseNotice);
}

// Titles go in as Shift-JIS and come out as UTF-8, followed by " - " and the program's name.
TEST(SongWindowTitle, TheSongsTitleIsShownSafelyBeforeTheProgramsName) {
    struct Case {
        std::string sjis;
        std::string expected;
    };
    // In the control character row the line feed, the tab and the escape each become one blank, so
    // "[2J" is left as harmless plain text. A lead byte without its second byte becomes U+FFFD,
    // the bytes EF BF BD. Blanks at both ends are trimmed after that replacement: "\r\n " turns
    // into blanks only, nothing remains, and the program's name stands without the separator.
    const Case cases[] = {
        {"Touge", "Touge - Viewer"},
        {"\x89\x89\x89\xcc", "演歌 - Viewer"},                   // Shift-JIS
        {"\xb1\xb2", "ｱｲ - Viewer"},                             // half-width kana
        {"A\x81", "A\xef\xbf\xbd - Viewer"},                     // a lead byte alone
        {"Line\none\ttwo\x1b[2J", "Line one two [2J - Viewer"},  // no control reaches the title
        {"  padded  ", "padded - Viewer"},
        {"", "Viewer"},
        {"\r\n ", "Viewer"},
    };
    for (const Case& c : cases) EXPECT_EQ(SongWindowTitle(c.sjis, "Viewer"), c.expected) << c.sjis;
}

}  // namespace
}  // namespace tovi
