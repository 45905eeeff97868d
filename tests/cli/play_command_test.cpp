// `tovilane play`: a short song played live on the headless backends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli_runner.h"
#include "platform/settings/tovi_env.h"
#include "record/song_file.h"
#include "short_song_test.h"
#include "tests/support/wav_analysis.h"

// POSIX leaves this declaration to the program. The Ctrl-C test hands it to posix_spawn so that
// the child gets this process's environment.
extern char** environ;

namespace tovi {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using Clock = std::chrono::steady_clock;

// Root mean square of a WAV file's samples, -1 when it has none.
double WavRms(const fs::path& path) {
    return testing::Rms(testing::ReadWav(path));
}

// The fixture's default timeout of 0 stays in force, so a play of many seconds is not killed.
// SetUp composes a fresh song for each test, which lets a test overwrite song_.
class PlayCommandTest : public testing::ShortSongTest {};

TEST_F(PlayCommandTest, OnTheWavBackendBothStreamsAreWrittenAndAudibleInRealTime) {
    const fs::path out = fs::path(dir_) / "out";
    fs::create_directories(out);
    // The clock runs around the whole process, so start-up and loading count too. They can only
    // lengthen the time, which leaves the lower bound below valid.
    const auto start = Clock::now();
    const CliRun run = Run({"play", song_, "--backend", "wav:" + out.string(), "--seconds", "11"});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_GE(seconds, 11.0) << "11 s of the song never play faster than real time";
    EXPECT_NE(run.out.find("夜の港に"), std::string::npos) << "the first line is sung by 11 s:\n"
                                                           << run.out;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(out)) files.push_back(entry.path().filename());
    // A directory iterator gives no particular order, so the names are sorted before they are
    // compared with a fixed list.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files, (std::vector<fs::path>{"synth-1.wav", "voice-1.wav"}))
        << "no partial file is left";
    // The bound tells sound from silence, and the -1 of a file without samples fails it as well.
    EXPECT_GT(WavRms(out / "voice-1.wav"), 100.0);
    EXPECT_GT(WavRms(out / "synth-1.wav"), 100.0);
    // 16000 samples of two bytes make 32000 bytes a second, so 352000 here. The WAV header comes
    // on top, hence "at least".
    EXPECT_GE(fs::file_size(out / "voice-1.wav"), 11u * 32000u) << "11 s of 16 kHz mono";
}

// The shortest song there is still lasts a minute, so it plays on a null
// backend whose clock runs four times as fast: the same pacing, a quarter
// of the wait.
TEST_F(PlayCommandTest, OnAFourTimesFastNullBackendTheWholeSongPlaysPacedAndEndsWithTheVoice) {
    const auto start = Clock::now();
    const CliRun run = Run({"play", song_, "--backend", "null:4"});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The bounds are 12.5 s and 37.5 s around an ideal of about 14.5 s: a clock that ignores
    // pacing falls below, and one at normal speed, 58 s, above.
    EXPECT_GT(seconds, 50.0 / 4) << "the song lasts about 58 s, played in a quarter of that";
    EXPECT_LT(seconds, 150.0 / 4);
    // Every line of the lyrics, in the order it is sung, each once.
    size_t at = 0;
    for (const char* line :
         {"夜の港に", "霧笛がひとつ", "泣いている", "別れの言葉も", "言えないままに",
          "船は出てゆく", "涙雨", "心にしみてく", "ああ港町", "ともしびよ"}) {
        // The newline ties the match to the end of a printed line, and the search starts after the
        // previous match, so a line sung too early is not found.
        const size_t found = run.out.find(std::string(line) + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order:\n" << run.out;
        // One byte past the start of the match is enough to keep the same copy from being found
        // again: a match at 40 resumes at 41. The check after the loop relies on this to see a
        // second copy of the last line.
        at = found + 1;
    }
    EXPECT_EQ(run.out.find("ともしびよ\n", at), std::string::npos);
}

// Run returns a finished command's result, so this test spawns the player itself to have a pid to
// signal while the song plays.
TEST_F(PlayCommandTest, CtrlCStopsPlaybackAtOnce) {
    const std::string outPath = dir_ + "/.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (outPath + "2").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{TOVILANE_BIN, "play", song_, "--backend", "null"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and stay
    // unchanged until the spawn. The list has to end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, so 0 is the only success.
    ASSERT_EQ(posix_spawn(&pid, TOVILANE_BIN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::seconds(4));  // past loading, into the intro
    const auto signalled = Clock::now();
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The song has most of its minute left at this point, so an exit within 3 s comes from the
    // signal and not from the song's end.
    EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(3));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by the player";
    // 130 is the shell convention for an interrupt, 128 plus SIGINT's 2. The exit status has a
    // meaning only after WIFEXITED holds.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(testing::Slurp(outPath + "2"), "tovilane: stopped\n");
}

TEST_F(PlayCommandTest, AnUnknownBackendIsOneClearError) {
    const CliRun run = Run({"play", song_, "--backend", "speakers"});
    EXPECT_EQ(run.exitCode, 1);
    // rfind with position 0 can match only at the very start, so this is a prefix test and the
    // rest of the message is free.
    EXPECT_EQ(run.err.rfind("tovilane: unknown audio backend \"speakers\"", 0), 0u) << run.err;
}

}  // namespace
// A title is the sender's text: a terminal escape in it is shown, not obeyed.
TEST_F(PlayCommandTest, ATitleWithATerminalEscapeIsPrintedEscaped) {
    auto contents = tovi::LoadSongFile(song_, tovi::kDefaultDigestSalt);
    ASSERT_TRUE(contents.ok());
    tovi::USongData record = contents.value().record;
    // A hex escape takes in every hex digit that follows. The "t" ends \x07 here, while a word
    // starting with a to f would become part of the number.
    tovi::SetFieldText(record.title, "\x1b]0;owned\x07title");
    ASSERT_TRUE(tovi::WriteSongFile(song_, tovi::kDefaultDigestSalt, record).ok());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"play", song_, "--backend", "null", "--seconds", "0.2"},
          std::vector<std::string>{"timeline", song_}}) {
        const CliRun run = Run(args);
        ASSERT_EQ(run.exitCode, 0) << args[0] << ": " << run.err;
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << args[0] << " printed a raw escape";
        if (args[0] == "play") {
            // The backslashes are doubled, so the text looked for holds the visible characters
            // \x1b and \x07 within quotes, not the control bytes.
            EXPECT_NE(run.out.find("\"\\x1b]0;owned\\x07title\""), std::string::npos) << run.out;
        }
    }
}

}  // namespace tovi
