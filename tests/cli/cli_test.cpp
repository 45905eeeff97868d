/*
 * Runs the `tovilane` commands and checks three things about each run: the exit code, what went to
 * the two output streams, and what was left on disk. The fixture gives each test a new temporary
 * folder, where the test puts its input files, usually a song built from one shared record, before
 * it runs a command. Failures share one contract, a nonzero exit code and a single prefixed line
 * on the error stream. Several tests also compare file bytes, modification times or the folder
 * listing, so a command that writes more than it should fails here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "foundation/scramble.h"
#include "platform/settings/tovi_env.h"
#include "record/song_file.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::Slurp;

// Starts from an empty record and sets values that a careless conversion would spoil: Shift-JIS
// text, negative numbers, a -300 that does not fit in a byte, and a 255 that a signed byte would
// show as -1. The info tests expect these same values as literals, so a change here has to be made
// there too.
USongData SongWithPersonalData() {
    USongData record = MakeEmptySongRecord();
    SetFieldText(record.title, "\x89\x89\x89\xcc");  // 演歌
    record.tempo = 72;
    // Ten phrases are in use, yet the JSON test expects 24 entries under "phrases": unused slots
    // are printed as well.
    record.phraseCount = 10;
    record.themeIndex2 = -1;
    record.phraseVocalIndex[23] = -300;
    record.instrumentSet[15] = 255;
    SetFieldText(record.phrases[0].displayText, "\x8a\x43");    // 海
    SetFieldText(record.phrases[0].lyric, "\x83\x45\x83\x7e");  // ウミ
    record.phrases[0].firstMoraCount = 5;
    record.phrases[0].extensionCount = -1;
    // The one personal field filled in here. It makes `info` report personal data as present and
    // gives `blank` something to remove on its first run. The count 14 is the length of the text
    // without its terminator.
    std::memcpy(record.personalField2, "me@example.org", 14);
    return record;
}

// The search from position 0 tests for the prefix, and the first newline has to be the last
// character. Empty output fails on the prefix, "tovilane: x" without a newline fails, and so does
// a message of two lines.
bool OneErrorLine(const CliRun& run) {
    return run.err.rfind("tovilane: ", 0) == 0 && run.err.find('\n') == run.err.size() - 1;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array, and the
        // folder's name can be read from it only after the call.
        char pattern[] = "/tmp/tovi-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        song_ = dir_ + "/song.enka";
    }
    void TearDown() override { fs::remove_all(dir_); }
    CliRun Run(const std::vector<std::string>& args) { return testing::RunTovilane(args, dir_); }
    void WriteRaw(const std::string& path, const std::string& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before a command is run on it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string dir_, song_;
};

TEST_F(CliTest, InfoJsonNamesEveryRecordFieldAndNeverWrites) {
    ASSERT_TRUE(WriteSongFile(song_, tovi::kDefaultDigestSalt, SongWithPersonalData()).ok());
    // Bytes and modification time are both kept: equal bytes alone would not reveal a command that
    // rewrote the file with the same contents.
    const std::string before = Slurp(song_);
    const auto mtimeBefore = fs::last_write_time(song_);

    const CliRun run = Run({"info", "--json", song_});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    const std::vector<std::string> keys = {"title",
                                           "lyricist",
                                           "composer",
                                           "singer",
                                           "themeIndex1",
                                           "themeIndex2",
                                           "phraseCount",
                                           "themeFlag1",
                                           "themeFlag2",
                                           "backgroundIndex",
                                           "guitarOnly",
                                           "chordStyle",
                                           "tempo",
                                           "key",
                                           "drumSet",
                                           "chordSet",
                                           "byte171",
                                           "templateIndex",
                                           "introIndex",
                                           "phraseVocalIndex",
                                           "outroIndex",
                                           "phraseMelodyShift",
                                           "instrumentSet",
                                           "phrases",
                                           "personalField1",
                                           "personalField2",
                                           "personalField3",
                                           "personalField4",
                                           "digest",
                                           "digestValid",
                                           "personalDataBlank",
                                           "recordError",
                                           "instrumentFiles"};
    // Both lists are sorted and compared whole, so a key that disappears and a key that is added
    // each fail the test. A new field in the output needs an entry in `keys`.
    std::vector<std::string> found;
    for (const auto& [key, value] : json.items()) found.push_back(key);
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    EXPECT_EQ(json["title"], "演歌");
    EXPECT_EQ(json["tempo"], 72);
    EXPECT_EQ(json["themeIndex2"], -1);
    EXPECT_EQ(json["phraseVocalIndex"][23], -300);
    EXPECT_EQ(json["instrumentSet"][15], 255);
    ASSERT_EQ(json["phrases"].size(), 24u);
    const auto& phrase = json["phrases"][0];
    // A list of pairs that each begin with a string becomes a JSON object. Comparing the whole
    // object also rejects extra keys in a phrase, and covers secondMoraCount, which the record
    // builder leaves as the empty record has it.
    EXPECT_EQ(phrase, nlohmann::json({{"displayText", "海"},
                                      {"lyric", "ウミ"},
                                      {"extensionCount", -1},
                                      {"firstMoraCount", 5},
                                      {"secondMoraCount", 0}}));
    EXPECT_EQ(json["personalField2"], "me@example.org");
    EXPECT_EQ(json["digestValid"], true);
    EXPECT_EQ(json["personalDataBlank"], false);
    EXPECT_TRUE(json["recordError"].is_null());

    EXPECT_EQ(Slurp(song_), before);
    EXPECT_EQ(fs::last_write_time(song_), mtimeBefore);
}

TEST_F(CliTest, InfoTextShowsTheRecordInUtf8) {
    ASSERT_TRUE(WriteSongFile(song_, tovi::kDefaultDigestSalt, SongWithPersonalData()).ok());
    const CliRun run = Run({"info", song_});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The last entry fixes the layout of a phrase row: number counted from 1, displayed text, sung
    // text, then extension count, first and second mora count, here -1, 5 and 0.
    for (const char* line : {"title: 演歌\n", "tempo: 72\n", "personal data: present\n",
                             "(valid)\n", "   1  海 / ウミ / -1 5 0\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

TEST_F(CliTest, InfoStillPrintsAFileThatWouldNotLoadAndThenFails) {
    ASSERT_TRUE(WriteSongFile(song_, tovi::kDefaultDigestSalt, SongWithPersonalData()).ok());
    std::string bytes = Slurp(song_);
    // XOR with 1 changes the byte whatever its value. The bytes go back through WriteRaw, not
    // WriteSongFile, so the stored digest stays as it was and no longer matches the contents.
    bytes[100] ^= 1;
    WriteRaw(song_, bytes);
    CliRun run = Run({"info", "--json", song_});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(OneErrorLine(run)) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["digestValid"], false);

    USongData badTempo = SongWithPersonalData();
    // The opposite case: the file is written the normal way, so its digest is valid, and only the
    // tempo of 0 is refused. The two checks must therefore be reported separately, as digestValid
    // and recordError.
    badTempo.tempo = 0;
    ASSERT_TRUE(WriteSongFile(song_, tovi::kDefaultDigestSalt, badTempo).ok());
    run = Run({"info", "--json", song_});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(OneErrorLine(run)) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["digestValid"], true);
    EXPECT_TRUE(json["recordError"].is_string());
}

TEST_F(CliTest, BlankWritesOnceAndSaysSo) {
    ASSERT_TRUE(WriteSongFile(song_, tovi::kDefaultDigestSalt, SongWithPersonalData()).ok());
    CliRun run = Run({"blank", song_});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("personal data blanked"), std::string::npos) << run.out;
    const auto blanked = LoadSongFile(song_, tovi::kDefaultDigestSalt);
    ASSERT_TRUE(blanked.ok());
    EXPECT_TRUE(blanked->digestValid);
    EXPECT_TRUE(IsPersonalDataBlank(blanked->record));

    // Taken after the first blanking. The second run finds nothing to remove and must leave even
    // the modification time alone.
    const auto mtime = fs::last_write_time(song_);
    run = Run({"blank", song_});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("already blank"), std::string::npos) << run.out;
    EXPECT_EQ(fs::last_write_time(song_), mtime);
}

TEST_F(CliTest, ScrambleAndUnscrambleRoundTripWithTheKey) {
    using namespace std::string_literals;
    // The `s` suffix builds the string with its full length; from a plain literal, std::string
    // would stop at the first zero byte and hold only "MThd". The size check below guards against
    // losing that.
    const std::string plain = "MThd\0\0\0\x06 odd tail"s;  // 17 bytes, zeros included
    ASSERT_EQ(plain.size(), 17u);
    WriteRaw(dir_ + "/plain.mid", plain);
    CliRun run = Run({"scramble", dir_ + "/plain.mid", dir_ + "/plain.mi_"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string scrambled = Slurp(dir_ + "/plain.mi_");
    std::string expected = plain;
    // Scrambles the expected copy in place, source and destination being the same buffer, with the
    // library function and the default key. This ties the command to the library; the round trip
    // alone would also pass if both commands merely copied the file.
    ScrambleBytes(reinterpret_cast<const uint8_t*>(expected.data()), expected.size(),
                  reinterpret_cast<uint8_t*>(expected.data()), kDefaultScrambleKey);
    EXPECT_EQ(scrambled, expected);

    run = Run({"unscramble", dir_ + "/plain.mi_", dir_ + "/back.mid"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Slurp(dir_ + "/back.mid"), plain);

    // Empty input is no error: the command succeeds and still creates an output file, of size 0.
    WriteRaw(dir_ + "/empty", "");
    ASSERT_EQ(Run({"unscramble", dir_ + "/empty", dir_ + "/empty.out"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(dir_ + "/empty.out"));
    EXPECT_EQ(fs::file_size(dir_ + "/empty.out"), 0u);
}

TEST_F(CliTest, FailuresSayOneLineAndLeaveNothingBehind) {
    ASSERT_TRUE(WriteSongFile(song_, tovi::kDefaultDigestSalt, SongWithPersonalData()).ok());
    const std::string readOnly = dir_ + "/readonly.enka";
    fs::copy_file(song_, readOnly);
    // The mode is set after the copy, since the file has to be written first. Its bytes are
    // compared at the end to back up the "unchanged" in the error message.
    chmod(readOnly.c_str(), 0444);
    const std::string readOnlyBytes = Slurp(readOnly);
    WriteRaw(dir_ + "/short.enka", std::string(32, 'a'));

    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    };
    // Each row pairs a command with a piece of text its error line must contain, mostly the name
    // of the file at fault. In the last row the input is readable and it is the output's folder
    // that does not exist.
    const Case cases[] = {
        {{"info", dir_ + "/missing.enka"}, "missing.enka"},
        {{"info", dir_ + "/short.enka"}, "32 bytes"},
        {{"blank", dir_ + "/missing.enka"}, "missing.enka"},
        {{"blank", readOnly}, "unchanged"},
        {{"scramble", dir_ + "/missing", dir_ + "/out1"}, "missing"},
        {{"unscramble", dir_ + "/missing", dir_ + "/out2"}, "missing"},
        {{"scramble", song_, dir_ + "/no/folder/out3"}, "out3"},
    };
    for (const Case& c : cases) {
        const CliRun run = Run(c.args);
        EXPECT_NE(run.exitCode, 0) << c.args[0] << " " << c.args[1];
        EXPECT_TRUE(OneErrorLine(run)) << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    }
    EXPECT_EQ(Slurp(readOnly), readOnlyBytes);
    // Only the three input files may remain. An output such as out1 would show up here, and so
    // would a folder "no" created for out3. The listing comes in no fixed order, hence the sort.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"readonly.enka", "short.enka", "song.enka"}));
}

TEST_F(CliTest, AFifoIsRefusedAtOnceByEveryCommand) {
    // Nobody ever writes to the FIFO: a command that opened it to read would
    // wait for ever, and is killed after the bound instead.
    const std::string fifo = dir_ + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"info", fifo},
        {"blank", fifo},
        {"timeline", fifo},
        {"scores", fifo, "-o", dir_},
        {"render", fifo, "-o", dir_ + "/out.wav"},
        {"play", fifo},
        {"midi", fifo},
        {"midi", fifo, "--scrambled"},
        {"dict", fifo},
        {"scramble", fifo, dir_ + "/out1"},
        {"unscramble", fifo, dir_ + "/out2"},
        {"compose", fifo, "-o", dir_ + "/out.enka"},
    };
    for (const auto& args : commands) {
        // The third argument is the bound in seconds. The exit code must be exactly 1 here, where
        // the table of failures above accepts any nonzero code.
        const CliRun run = testing::RunTovilane(args, dir_, 30);
        EXPECT_EQ(run.exitCode, 1) << args[0] << " " << args.back() << ": " << run.err;
        EXPECT_TRUE(OneErrorLine(run)) << run.err;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
    // The FIFO itself must survive, and none of the outputs named in the commands may appear
    // beside it. With a single expected entry no sort is needed.
    EXPECT_EQ(left, std::vector<std::string>{"pipe"});
}

}  // namespace
}  // namespace tovi
