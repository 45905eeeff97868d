// What `tovilane info` prints of a song file's own bytes: never a control
// character or invalid UTF-8, whatever the file holds, and nothing lost —
// a text that is not clean Shift-JIS is shown escaped, and the escape reads
// back to the bytes of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "cli_runner.h"
#include "platform/settings/tovi_env.h"
#include "record/song_file.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;

// Each random file has this length.
constexpr size_t kSongFileBytes = 2612;
// The digest is the first thing in the file, so the tests compare what is printed with the first
// 32 bytes.
constexpr size_t kDigestChars = 32;

// The first offending byte's position, or npos when the text is only
// printable characters, newlines and valid UTF-8.
size_t FirstUnsafeByte(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a UTF-8 byte such as 0xe3 would be negative and pass for a control
        // character.
        const auto byte = static_cast<unsigned char>(text[i]);
        // Newline is the one control character let through; a tab counts as unsafe.
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return i;
        // U+0080 to U+009F are encoded as c2 80 to c2 9f, valid UTF-8 that a terminal may still
        // obey. From c2 a0 on the characters are ordinary.
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
            return i;  // a C1 control
    }
    try {
        (void)nlohmann::json(text).dump();  // refuses invalid UTF-8
    } catch (const nlohmann::json::exception&) {
        // The exception is not searched for a position, so 0 stands for "somewhere". The callers
        // only compare the result with npos.
        return 0;
    }
    return std::string::npos;
}

// Reads back a quoted, escaped text: "...", \xNN, \" and \\.
std::string Unescape(const std::string& quoted) {
    // These are EXPECT checks because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_GE(quoted.size(), 2u);
    EXPECT_EQ(quoted.front(), '"');
    EXPECT_EQ(quoted.back(), '"');
    std::string bytes;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] != '\\') {
            bytes += quoted[i];
        } else if (quoted[i + 1] == 'x') {
            // For \x1b the two digits sit at i + 2 and i + 3. Adding 3 here and 1 in the loop
            // steps over all four characters.
            bytes += static_cast<char>(std::stoi(quoted.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            bytes += quoted[++i];
        }
    }
    return bytes;
}

// Takes the rest of the line after "name: ", or an empty text when there is no such line. The
// newline in the search keeps a name inside another line from matching, and so leaves out the
// first line of the output.
std::string LineValue(const std::string& out, const std::string& name) {
    const size_t start = out.find("\n" + name + ": ");
    if (start == std::string::npos) return {};
    // The 3 covers the newline, the colon and the space: for "title" the value starts 8 characters
    // after the match.
    const size_t value = start + name.size() + 3;
    return out.substr(value, out.find('\n', value) - value);
}

class SafePrint : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a
        // string literal.
        char pattern[] = "/tmp/tovi-print-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        song_ = dir_ + "/song.enka";
    }
    void TearDown() override { fs::remove_all(dir_); }
    CliRun Run(const std::vector<std::string>& args) { return testing::RunTovilane(args, dir_); }
    std::string dir_, song_;
};

TEST_F(SafePrint, RandomBytesNeverReachTheTerminalRaw) {
    // The fixed seed makes the file number in a failure message name the same bytes on every run.
    std::mt19937 random(20261218);
    for (int file = 0; file < 40; ++file) {
        std::string bytes(kSongFileBytes, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        std::ofstream(song_, std::ios::binary) << bytes;

        const CliRun text = Run({"info", song_});
        // A failed digest check does not silence the command: it still prints the fields, which
        // are examined below.
        EXPECT_EQ(text.exitCode, 1) << "the digest cannot match";
        EXPECT_EQ(FirstUnsafeByte(text.out), std::string::npos) << "file " << file << "\n"
                                                                << text.out;
        const std::string digest = LineValue(text.out, "digest");
        const std::string suffix = " (does not match the record)";
        ASSERT_TRUE(digest.ends_with(suffix)) << digest;
        // With the suffix cut off, only the quoted text is left, and undoing its escapes must give
        // the file's own bytes. This shows that escaping loses nothing.
        EXPECT_EQ(Unescape(digest.substr(0, digest.size() - suffix.size())),
                  bytes.substr(0, kDigestChars));

        const CliRun json = Run({"info", "--json", song_});
        EXPECT_EQ(FirstUnsafeByte(json.out), std::string::npos) << json.out;
        const auto parsed = nlohmann::json::parse(json.out);
        // The parser has already undone JSON's escaping. What Unescape reads is the command's own
        // escaping inside the JSON string.
        EXPECT_EQ(Unescape(parsed["digest"]), bytes.substr(0, kDigestChars));
        for (const char* field : {"title", "singer", "personalField1"})
            EXPECT_EQ(FirstUnsafeByte(parsed[field]), std::string::npos) << field;
    }
}

TEST_F(SafePrint, CleanTextStaysReadableAndTheRestIsEscaped) {
    struct Case {
        const char* what;
        std::string title;  // Shift-JIS bytes as stored
        const char* shown;
    };
    // Quotes and backslashes alone leave a text as it is. Once some byte forces the quoted form,
    // they are escaped too, as the last case shows, or the text could not be read back.
    const Case cases[] = {
        {"Shift-JIS", "\x89\x89\x89\xcc", "演歌"},
        {"plain ASCII with quotes", "say \"hi\" \\o/", "say \"hi\" \\o/"},
        {"a terminal escape", "\x1b]0;owned\x07title", "\"\\x1b]0;owned\\x07title\""},
        {"a lone lead byte", "ab\x83", "\"ab\\x83\""},
        {"a byte outside Shift-JIS", "\xfd quote\" back\\", "\"\\xfd quote\\\" back\\\\\""},
    };
    for (const Case& c : cases) {
        USongData record = MakeEmptySongRecord();
        SetFieldText(record.title, c.title);
        record.tempo = 72;
        record.phraseCount = 10;
        ASSERT_TRUE(WriteSongFile(song_, tovi::kDefaultDigestSalt, record).ok());
        const CliRun text = Run({"info", song_});
        ASSERT_EQ(text.exitCode, 0) << text.err;
        EXPECT_EQ(LineValue(text.out, "title"), c.shown) << c.what;
        const std::string digest = LineValue(text.out, "digest");
        // 32 characters and the 8 of " (valid)" make 40. A digest shown quoted or escaped would be
        // longer.
        EXPECT_EQ(digest.size(), kDigestChars + std::string(" (valid)").size()) << digest;
        EXPECT_EQ(nlohmann::json::parse(Run({"info", "--json", song_}).out)["title"], c.shown)
            << c.what;
    }
}

}  // namespace
}  // namespace tovi
