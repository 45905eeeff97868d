// `tovilane scores` end to end, on the tiny library of score_fixture.h.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/settings/tovi_env.h"
#include "record/song_file.h"
#include "score/song_scores.h"
#include "tests/score/score_fixture.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

struct CommandRun {
    int exitCode;
    std::string output;  // stdout and stderr
};

// Runs the built program through the shell and waits for it to end. The arguments go into the
// command line as they stand, so callers quote their own paths, as Args() does. Exit code -1 means
// that the pipe could not be opened or that the command did not exit normally.
CommandRun Tovilane(const std::string& arguments) {
    const std::string command =
        std::string(TOVI_BUILD_DIR) + "/cli/tovilane " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "cannot start tovilane"};
    std::string output;
    std::array<char, 512> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    // Closed only after the pipe has been read to its end, since closing it sooner could cut off a
    // command still writing. The result is a wait status, from which the exit code has to be
    // extracted.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A file that cannot be opened gives an empty vector, so a missing score shows up as a failed
// comparison.
std::vector<uint8_t> FileBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

class ScoresCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        folder.WriteStandardLibrary();
        songPath = folder.Root() / "song.enka";
        outPath = folder.Root() / "out";
        record = test::StandardRecord(20);
        // The lyric カサ, padded to its 7 morae, in every phrase.
        for (auto& phrase : record.phrases) SetFieldText(phrase.lyric, "\x83\x4A\x83\x54");
        BlankPersonalData(record);
    }
    // Call this after the last change to the record: the command sees only what is in the file.
    void WriteSong() {
        ASSERT_TRUE(WriteSongFile(songPath.string(), tovi::kDefaultDigestSalt, record));
    }
    std::string Args(const std::string& extra = "") const {
        return "scores '" + songPath.string() + "' -o '" + outPath.string() + "' --music '" +
               folder.RootText() + "' " + extra;
    }

    test::MusicFolder folder;
    fs::path songPath;
    fs::path outPath;
    USongData record;
};

TEST_F(ScoresCommand, WritesTheThreeScoresAsTheSongBuildsThem) {
    WriteSong();
    const CommandRun run = Tovilane(Args("--lyric-codes"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("k As AA  A  A  A  A  k As A"), std::string::npos) << run.output;

    // The expected bytes come from the record in memory, while the command read it back from the
    // song file, so equality covers that round trip too.
    CSongScores scores(record);
    ASSERT_TRUE(scores.Build(folder.RootText()));
    EXPECT_EQ(FileBytes(outPath / "accompaniment.mid"), test::ScoreBytes(*scores.GetOkeScore()));
    EXPECT_EQ(FileBytes(outPath / "guitar.mid"), test::ScoreBytes(*scores.GetGuitarScore()));
    EXPECT_EQ(FileBytes(outPath / "vocal.mid"), test::ScoreBytes(*scores.GetVocalScore()));
    CMIDIData vocal;
    ASSERT_TRUE(vocal.LoadFile((outPath / "vocal.mid").string()));
    EXPECT_EQ(vocal.GetHeader().GetFormat(), 0);
    EXPECT_EQ(vocal.GetHeader().GetDivision(), 480);
}

TEST_F(ScoresCommand, FailuresNameTheirStageAndWriteNothing) {
    struct Case {
        void (*change)(USongData&, test::MusicFolder&);
        const char* message;
    };
    // Positions in messages follow two conventions: the template is named by its index, 4, but the
    // phrase with index 13 is reported as phrase 14.
    const Case cases[] = {
        {[](USongData& r, test::MusicFolder&) { r.templateIndex = 4; },
         "tovilane: template: no template at position 4"},
        {[](USongData& r, test::MusicFolder&) { r.phraseVocalIndex[13] = 2; },
         "tovilane: play lists: phrase 14:"},
        {[](USongData&, test::MusicFolder& f) { f.Remove("rules/chord.txt"); },
         "tovilane: libraries: chord1/"},
        {[](USongData& r, test::MusicFolder&) { r.chordStyle = 3; },
         "tovilane: chord pattern: chord style 3"},
    };
    for (const Case& c : cases) {
        // Starts each case from a fresh record and rewrites the library, which brings back
        // rules/chord.txt after the case that removes it.
        SetUp();
        c.change(record, folder);
        WriteSong();
        const CommandRun run = Tovilane(Args());
        EXPECT_EQ(run.exitCode, 1) << run.output;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(run.output.rfind(c.message, 0), 0u) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_FALSE(fs::exists(outPath)) << c.message;
    }
    // A damaged song file stops at the file stage.
    std::fstream(songPath, std::ios::in | std::ios::out | std::ios::binary).put('X');
    // The song still carries chord style 3 from the last case, so getting the file message shows
    // that the file is checked before the chord pattern.
    const CommandRun run = Tovilane(Args());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output.rfind("tovilane: file: ", 0), 0u) << run.output;
}

}  // namespace
}  // namespace tovi
