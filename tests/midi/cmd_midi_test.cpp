// `tovilane midi`: the listing, writing back, and one-line errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/midi/midi_bytes.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;
using test::B;
using test::Bytes;
using test::Cat;
using test::Chunk;
using test::Header;

// What one run of the command left behind; exitCode is -1 when the process did not exit normally.
struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Gives each test its own temporary directory, which holds the input files, the written copies and
// the captured output.
class MidiCommand : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef TOVI_CLI_PATH
        // Skipping in SetUp also keeps the test body from running, and dir_ stays empty.
        GTEST_SKIP() << "the tovilane command is not part of this build";
#else
        char pattern[] = "/tmp/tovi-cmd-midi-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
        dir_ = mkdtemp(pattern);
#endif
    }
    void TearDown() override {
        // After a skipped SetUp there is no directory to remove.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    Result Run(const std::string& args) {
#ifdef TOVI_CLI_PATH
        // The arguments go to the shell as they are, so callers put quotes around their own paths.
        // Each run overwrites the "out" and "err" files of the run before.
        const std::string command = std::string("'") + TOVI_CLI_PATH + "' midi " + args + " >'" +
                                    (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() +
                                    "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "out"),
                Slurp(dir_ / "err")};
#else
        return {-1, args, ""};
#endif
    }
    std::string File(const std::string& name) const {
        return (dir_ / name).string();
    }

    fs::path dir_;
};

// Running status, a tempo, a Shift-JIS lyric, a pitch bend and an exclusive.
const Bytes kSong =
    Cat({Header(0, 1, 480), Chunk("MTrk", B({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  //
                                             0x00, 0xC1, 0x18,                          //
                                             0x00, 0x91, 0x3C, 0x64,                    //
                                             0x00, 0xFF, 0x05, 0x02, 0x82, 0xA0,        //
                                             0x83, 0x60, 0x3C, 0x00,                    //
                                             0x00, 0xE1, 0x00, 0x40,                    //
                                             0x00, 0xF0, 0x02, 0x7E, 0xF7,              //
                                             0x00, 0xFF, 0x2F, 0x00}))});

TEST_F(MidiCommand, ListsHeaderAndEveryEvent) {
    Put(File("song.mid"), kSong);
    const Result r = Run("'" + File("song.mid") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The second note has no status byte in kSong: its 3C 00 relies on the 91 given before the
    // lyric, so running status must survive a meta event. Its delta 83 60 is 3 * 128 + 96 = 480,
    // the time in the second column.
    EXPECT_EQ(r.out,
              "plain  format 0  tracks 1 (header: 1)  division 480\n"
              "0\t0\tCSetTempo\tFF 51  07 A1 20  tempo 500000 us/quarter\n"
              "0\t0\tCProgramChange\tch 1  18\n"
              "0\t0\tCNoteOn\tch 1  3C 64\n"
              "0\t0\tCLyric\tFF 05  82 A0  \"あ\"\n"
              "0\t480\tCNoteOn\tch 1  3C 00\n"
              "0\t480\tCPitchBendChange\tch 1  00 40  value 0\n"
              "0\t480\tCExclusiveF0\tF0  7E F7\n"
              "0\t480\tCEndOfTrack\tFF 2F\n");
}

TEST_F(MidiCommand, WritesBackTheSameBytesPlainOrScrambled) {
    Put(File("song.mid"), kSong);
    ASSERT_EQ(Run("'" + File("song.mid") + "' --write '" + File("copy.mid") + "'").exitCode, 0);
    // Equality of the bytes also means that the writer leaves out the repeated 91 after the lyric,
    // as the source does.
    EXPECT_EQ(Slurp(File("copy.mid")), std::string(kSong.begin(), kSong.end()));

    // Written scrambled by the name, then read back: detected, not starting with "MThd".
    ASSERT_EQ(Run("'" + File("copy.mid") + "' --write '" + File("copy.mi_") + "'").exitCode, 0);
    const Result r = Run("'" + File("copy.mi_") + "' --write '" + File("again.mid") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The listing describes the file that was read, not the one being written, which is plain
    // here.
    EXPECT_EQ(r.out.substr(0, 10), "scrambled ");
    EXPECT_EQ(Slurp(File("again.mid")), std::string(kSong.begin(), kSong.end()));
}

TEST_F(MidiCommand, BadInputGivesOneLineAndWritesNothing) {
    Bytes truncated = kSong;
    // 30 bytes are the 14-byte header, the 8-byte track chunk header and 8 of the 37 body bytes
    // that the chunk length promises.
    truncated.resize(30);
    Put(File("truncated.mid"), truncated);
    Put(File("text.mid"), B({'h', 'e', 'l', 'l', 'o', '\n'}));
    Bytes wrongTempo = kSong;
    wrongTempo[25] = 0x02;  // the tempo's length byte
    Put(File("tempo.mid"), wrongTempo);
    // The truncated file appears twice: read as plain, it fails on its chunk length, but with
    // --scrambled the unscrambling destroys "MThd" and the check for that fails first.
    const struct {
        std::string args;
        std::string mentions;
    } cases[] = {
        {"'" + File("missing.mid") + "'", "cannot open"},
        {"'" + File("truncated.mid") + "'", "declares"},
        {"'" + File("text.mid") + "'", "MThd"},
        {"'" + File("tempo.mid") + "'", "CSetTempo"},
        {"--scrambled '" + File("truncated.mid") + "'", "MThd"},
        {"'" + dir_.string() + "'", "folder"},
    };
    for (const auto& c : cases) {
        // Asking for an output file in every case shows that a failed read stops the command
        // before it creates one.
        const Result r = Run(c.args + " --write '" + File("never.mid") + "'");
        EXPECT_EQ(r.exitCode, 1) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(r.err.rfind("tovilane: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(File("never.mid"))) << c.args;
    }
}

}  // namespace
}  // namespace tovi
