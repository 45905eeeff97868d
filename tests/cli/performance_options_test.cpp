// `tovilane play` and `render` with key, tempo, start and the voice left
// out: a short composed song on the headless backends.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "short_song_test.h"
#include "tests/support/wav_analysis.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;

using testing::LagMs;
using testing::ReadWav;
using testing::Rms;
using testing::Wav;

class PerformanceCommandTest : public testing::ShortSongTest {
  protected:
    PerformanceCommandTest() : ShortSongTest(120) {}
    fs::path Folder(const std::string& name) {
        const fs::path folder = fs::path(dir_) / name;
        fs::create_directories(folder);
        return folder;
    }
};

TEST_F(PerformanceCommandTest, OutOfRangeValuesAreOneClearErrorAndTheSongIsUntouched) {
    const std::string before = testing::Slurp(song_);
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"play", song_, "--key", "7"}, "key 7 is outside -6..+6 semitones"},
        {{"play", song_, "--key", "-7"}, "key -7 is outside -6..+6 semitones"},
        {{"play", song_, "--tempo", "79"}, "tempo 79 % is outside 80..120 %"},
        {{"render", song_, "-o", dir_ + "/x.wav", "--tempo", "121"},
         "tempo 121 % is outside 80..120 %"},
        {{"play", song_, "--start", "1:60"}, "--start \"1:60\" is not MM:SS"},
        {{"play", song_, "--start", "90"}, "--start \"90\" is not MM:SS"},
        {{"play", song_, "--start", "5:00"}, "--start 5:00 is past the end of the song (0:58)"},
    };
    for (const auto& c : cases) {
        const CliRun run = Run([&] {
            auto args = c.args;
            args.insert(args.end(), {"--backend", "null"});
            if (args[0] == "render") args.resize(args.size() - 2);
            return args;
        }());
        EXPECT_EQ(run.exitCode, 1) << c.error;
        EXPECT_EQ(run.err, "tovilane: " + c.error + "\n");
    }
    EXPECT_FALSE(fs::exists(dir_ + "/x.wav"));
    EXPECT_EQ(testing::Slurp(song_), before);
}

TEST_F(PerformanceCommandTest, KeyAndTempoChangeWhatIsPlayedButNeverTheSongFile) {
    const std::string before = testing::Slurp(song_);
    const CliRun played = Run(
        {"play", song_, "--key", "+3", "--tempo", "90", "--backend", "null:4", "--seconds", "2"});
    ASSERT_EQ(played.exitCode, 0) << played.err;
    EXPECT_EQ(testing::Slurp(song_), before) << "the song file is byte for byte as it was";

    // The voice two semitones up, measured in what is rendered: the period
    // of every clearly voiced stretch, against the same stretch at the song's key.
    const std::string plainPath = dir_ + "/plain.wav", raisedPath = dir_ + "/raised.wav";
    ASSERT_EQ(Run({"render", song_, "--voice-only", "-o", plainPath}).exitCode, 0);
    ASSERT_EQ(Run({"render", song_, "--voice-only", "--key", "2", "-o", raisedPath}).exitCode, 0);
    EXPECT_EQ(testing::Slurp(song_), before);
    const Wav plain = ReadWav(plainPath), raised = ReadWav(raisedPath);
    ASSERT_NEAR(double(plain.samples.size()), double(raised.samples.size()), 160.0)
        << "a key change keeps the timing";
    // Autocorrelation period in samples of a 40 ms window, 0 when it is not clearly periodic.
    auto period = [](const Wav& wav, size_t at) {
        constexpr int kWindow = 640, kMin = 16, kMax = 200;  // 80..1000 Hz at 16 kHz
        double energy = 0;
        for (int i = 0; i < kWindow; ++i)
            energy += double(wav.samples[at + i]) * wav.samples[at + i];
        if (energy < kWindow * 500.0 * 500.0) return 0.0;
        int best = 0;
        double bestR = 0;
        std::vector<double> r(kMax + 2, 0);
        for (int lag = kMin - 1; lag <= kMax + 1; ++lag) {
            for (int i = 0; i < kWindow; ++i)
                r[size_t(lag)] += double(wav.samples[at + i]) * wav.samples[at + i + lag];
            r[size_t(lag)] /= energy;
        }
        for (int lag = kMin; lag <= kMax; ++lag)
            if (r[size_t(lag)] > bestR && r[size_t(lag)] >= r[size_t(lag - 1)] &&
                r[size_t(lag)] >= r[size_t(lag + 1)])
                bestR = r[size_t(lag)], best = lag;
        if (bestR < 0.8) return 0.0;
        // Parabolic interpolation around the peak for a fraction of a sample.
        const double a = r[size_t(best - 1)], b = r[size_t(best)], c = r[size_t(best + 1)];
        return best + 0.5 * (a - c) / (a - 2 * b + c);
    };
    std::vector<double> ratios;
    for (size_t at = 0; at + 1000 < std::min(plain.samples.size(), raised.samples.size());
         at += 1600) {
        const double low = period(plain, at), high = period(raised, at);
        if (low > 0 && high > 0) ratios.push_back(low / high);
    }
    ASSERT_GT(ratios.size(), 50u);
    std::sort(ratios.begin(), ratios.end());
    EXPECT_NEAR(ratios[ratios.size() / 2], std::pow(2.0, 2.0 / 12), 0.01)
        << "median pitch ratio over " << ratios.size() << " voiced windows";
}

TEST_F(PerformanceCommandTest, WithoutTheVoiceItsStreamIsSilentAndTheLyricsRunOn) {
    // Into the intro's last second: the first line begins while it plays.
    const fs::path out = Folder("novoice");
    const CliRun run = Run({"play", song_, "--no-voice", "--start", "0:07", "--seconds", "2",
                            "--backend", "wav:" + out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("夜の港に\n"), std::string::npos) << run.out;
    const Wav voice = ReadWav(out / "voice-1.wav");
    EXPECT_GE(voice.samples.size(), 2u * 16000u) << "the silent stream still runs the clock";
    EXPECT_EQ(Rms(voice), 0.0);
    EXPECT_GT(Rms(ReadWav(out / "synth-1.wav")), 100.0);
}

TEST_F(PerformanceCommandTest, AStartPartWayBeginsVoiceAndAccompanimentTogetherThere) {
    const std::string voicePath = dir_ + "/voice.wav", bandPath = dir_ + "/band.wav";
    ASSERT_EQ(Run({"render", song_, "--voice-only", "-o", voicePath}).exitCode, 0);
    ASSERT_EQ(Run({"render", song_, "--accompaniment-only", "-o", bandPath}).exitCode, 0);
    const Wav voiceRef = ReadWav(voicePath), bandRef = ReadWav(bandPath);

    const fs::path out = Folder("start");
    const CliRun run = Run(
        {"play", song_, "--start", "0:30", "--seconds", "4", "--backend", "wav:" + out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Wav voice = ReadWav(out / "voice-1.wav"), band = ReadWav(out / "synth-1.wav");

    // The voice stream is the song's own from 30 s on, to the sample.
    ASSERT_GE(voice.samples.size(), 4u * 16000u);
    ASSERT_GE(voiceRef.samples.size(), 30u * 16000u + voice.samples.size());
    EXPECT_TRUE(std::equal(voice.samples.begin(), voice.samples.end(),
                           voiceRef.samples.begin() + 30 * 16000));
    EXPECT_GT(Rms(voice), 100.0) << "30 s in, a line is being sung";
    // The band sounds what it plays from 30 s on, in step with the voice.
    // Unloaded this is within a few ms (10 at most); the bound leaves room
    // for a busy machine and still catches a start off by a tick's rounding
    // repeated, a beat or the wrong tempo.
    EXPECT_LE(std::abs(LagMs(band, bandRef, 30000)), 50);
}

// `tovilane play` on a terminal of its own: what it prints, and keys typed into it.
class TerminalPlay {
  public:
    explicit TerminalPlay(const std::vector<std::string>& args) {
        std::vector<std::string> argv{TOVILANE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> raw;
            for (std::string& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(TOVILANE_BIN, raw.data());
            _exit(127);
        }
    }
    ~TerminalPlay() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool Started() const { return pid_ > 0; }
    // Reads until one of `texts` has been printed, at most `seconds`.
    bool WaitFor(const std::vector<std::string>& texts, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        auto seen = [&] {
            return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
                return output_.find(t) != std::string::npos;
            });
        };
        while (!seen()) {
            if (std::chrono::steady_clock::now() > end || !Pump(100)) return false;
        }
        return true;
    }
    void Type(const char* keys) { (void)!write(master_, keys, std::strlen(keys)); }
    // The exit status once the command has ended (reading all it prints), -1 after `seconds`.
    int Wait(int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Pump(100);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) return status_ = status;
        }
        return -1;
    }
    bool LineEditingOn() const {
        termios now{};
        return tcgetattr(master_, &now) == 0 && (now.c_lflag & ICANON) && (now.c_lflag & ECHO);
    }
    const std::string& Output() const { return output_; }

  private:
    bool Pump(int timeoutMs) {
        pollfd in{master_, POLLIN, 0};
        if (poll(&in, 1, timeoutMs) < 0) return false;
        if (!(in.revents & POLLIN)) return (in.revents & (POLLHUP | POLLERR)) == 0;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, size_t(n));
        return true;
    }
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string output_;
};

TEST_F(PerformanceCommandTest, TheSpaceBarPausesBothStreamsAndTheVoiceGoesOnWhereItStopped) {
    const std::string voicePath = dir_ + "/voice.wav";
    ASSERT_EQ(Run({"render", song_, "--voice-only", "-o", voicePath}).exitCode, 0);
    const Wav whole = ReadWav(voicePath);
    const fs::path out = Folder("pause");
    TerminalPlay play(
        {"play", song_, "--start", "0:08", "--seconds", "3", "--backend", "wav:" + out.string()});
    ASSERT_TRUE(play.Started());
    // A second into the song at least (the display may skip a second on a busy machine).
    ASSERT_TRUE(play.WaitFor({"0:09 / 0:58", "0:10 / 0:58", "0:11 / 0:58"}, 30)) << play.Output();
    EXPECT_FALSE(play.LineEditingOn()) << "keys are read one at a time while it plays";
    play.Type(" ");
    ASSERT_TRUE(play.WaitFor({"(paused)"}, 10)) << play.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // how long the pause lasts
    play.Type(" ");
    const int status = play.Wait(30);
    ASSERT_TRUE(WIFEXITED(status)) << play.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(play.LineEditingOn()) << "the terminal is given back as it was";

    // Each stream stopped and started again: two files each, the voice's
    // halves the song's own voice from 8 s on, the second going on where the
    // first stopped: none of it skipped (beyond the millisecond the clock is
    // read in), at most what played between reading the position and the
    // stop heard twice (on a busy machine, a little of it).
    for (const char* name : {"voice-2.wav", "synth-2.wav"})
        ASSERT_TRUE(fs::exists(out / name)) << name;
    const Wav first = ReadWav(out / "voice-1.wav"), second = ReadWav(out / "voice-2.wav");
    const size_t from = 8 * 16000;
    ASSERT_GT(first.samples.size(), 8000u);
    ASSERT_TRUE(
        std::equal(first.samples.begin(), first.samples.end(), whole.samples.begin() + from));
    ASSERT_GT(second.samples.size(), 1000u);
    std::optional<long> seam;
    for (long d = 32; d >= -8000 && !seam; --d)
        if (std::equal(second.samples.begin(), second.samples.begin() + 1000,
                       whole.samples.begin() + long(from + first.samples.size()) + d))
            seam = d;
    ASSERT_TRUE(seam) << "the voice after the pause is not the voice from where it stopped";
    const double playedS = double(first.samples.size() + second.samples.size() + *seam) / 16000;
    EXPECT_GE(playedS, 2.95) << "--seconds counts the song played, not the pause";
    EXPECT_GT(Rms(ReadWav(out / "synth-2.wav")), 100.0) << "the accompaniment resumed too";
}

TEST_F(PerformanceCommandTest, CtrlCOnATerminalGivesItBackAsItWas) {
    TerminalPlay play({"play", song_, "--backend", "null"});
    ASSERT_TRUE(play.Started());
    ASSERT_TRUE(play.WaitFor({" / 0:58"}, 30)) << play.Output();
    play.Type("\x03");
    const int status = play.Wait(10);
    ASSERT_TRUE(WIFEXITED(status)) << play.Output();
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_TRUE(play.LineEditingOn());
}

}  // namespace
}  // namespace tovi
