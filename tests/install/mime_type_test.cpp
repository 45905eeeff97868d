// The ".enka" type as a desktop sees it: GIO's content-type guess over a
// MIME database built from our package file alone, by name and, for files
// that lost their name, by content.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kEnkaType = "application/x-tovilane-enka";
constexpr size_t kSongBytes = 2612;
constexpr size_t kTitleOffset = 32;  // 36-byte title of the record
constexpr size_t kPhraseCountOffset = 178;

// A minimal song file: digest characters, a short title, ten phrases.
std::string MakeSong() {
    std::string song(kSongBytes, '\0');
    song.replace(0, 32, "0123456789abcdef0fedcba987654321");
    song.replace(kTitleOffset, 4, "enka");
    song[kPhraseCountOffset] = 10;
    song[199] = 72;  // tempo
    return song;
}

class EnkaMimeType : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "tovi-mime.XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        root_ = new fs::path(pattern);
        const fs::path mime = *root_ / "share" / "mime";
        fs::create_directories(mime / "packages");
        fs::copy_file(fs::path(TOVI_SOURCE_DIR) / "desktop" / "tovilane-viewer.xml",
                      mime / "packages" / "tovilane-viewer.xml");
        toolFound_ = std::system("command -v update-mime-database >/dev/null 2>&1") == 0;
        if (toolFound_) {
            // It notes on stderr that the folder is not on the search path.
            const std::string command = "update-mime-database '" + mime.string() + "' 2>/dev/null";
            databaseBuilt_ = std::system(command.c_str()) == 0;
        }
        // Read once by GLib, at its first lookup: nothing of the system's own
        // database may answer for ours.
        setenv("XDG_DATA_DIRS", (*root_ / "share").c_str(), 1);
        setenv("XDG_DATA_HOME", (*root_ / "home").c_str(), 1);
    }
    static void TearDownTestSuite() {
        if (root_) fs::remove_all(*root_);
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override {
        if (!toolFound_) GTEST_SKIP() << "update-mime-database (shared-mime-info) is missing";
        ASSERT_TRUE(databaseBuilt_) << "update-mime-database refused desktop/tovilane-viewer.xml";
    }

    static std::string Guess(const std::string& name, const std::string& bytes) {
        gchar* type = g_content_type_guess(
            name.c_str(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
        std::string result = type ? type : "";
        g_free(type);
        return result;
    }

    static inline fs::path* root_ = nullptr;
    static inline bool toolFound_ = false;
    static inline bool databaseBuilt_ = false;
};

TEST_F(EnkaMimeType, NameDecidesWhateverTheContent) {
    for (const char* name : {"song.enka", "SONG.ENKA", "Mail Attachment.enka"}) {
        EXPECT_EQ(Guess(name, ""), kEnkaType) << name;
        EXPECT_EQ(Guess(name, "plain text, not a song\n"), kEnkaType) << name;
    }
}

TEST_F(EnkaMimeType, ContentRecognisesANamelessSong) {
    EXPECT_EQ(Guess("attachment", MakeSong()), kEnkaType);
    for (char count : {12, 20, 24}) {
        std::string song = MakeSong();
        song[kPhraseCountOffset] = count;
        EXPECT_EQ(Guess("attachment", song), kEnkaType) << int(count) << " phrases";
    }
    // A title that fills its field up to the last byte still ends there.
    std::string longTitle = MakeSong();
    longTitle.replace(kTitleOffset, 35, std::string(35, 'x'));
    EXPECT_EQ(Guess("attachment", longTitle), kEnkaType);

    std::ifstream in(fs::path(TOVI_DATA_DIR) / "sample" / "tovilane.enka", std::ios::binary);
    ASSERT_TRUE(in) << "the kit's default song is not built";
    const std::string kitSong{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(Guess("attachment", kitSong), kEnkaType);
}

TEST_F(EnkaMimeType, ContentRefusesLookAlikes) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string upperDigest = MakeSong();
    upperDigest.replace(10, 6, "ABCDEF");
    std::string newlineInDigest = MakeSong();
    newlineInDigest[31] = '\n';
    std::string unterminatedTitle = MakeSong();
    unterminatedTitle.replace(kTitleOffset, 36, std::string(36, 'x'));
    std::string oddPhraseCount = MakeSong();
    oddPhraseCount[kPhraseCountOffset] = 11;
    std::string text;
    while (text.size() < kSongBytes) text += "a line of plain lower-case text, and more of it ";
    text.resize(kSongBytes);

    const Case cases[] = {
        {"upper-case digest", upperDigest},
        {"line feed in the digest", newlineInDigest},
        {"title without its zero byte", unterminatedTitle},
        {"phrase count 11", oddPhraseCount},
        {"plain text", text},
        {"too short to hold a record", MakeSong().substr(0, 100)},
    };
    for (const Case& c : cases) EXPECT_NE(Guess("attachment", c.bytes), kEnkaType) << c.what;
}

}  // namespace
