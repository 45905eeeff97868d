// `tovilane play FILE`: the performance live through the audio backend, as
// the viewer plays it: the voice on the wave output thread, the
// accompaniment on the MIDI playback thread timed by the voice's position,
// and the lyric line being sung shown on the terminal. It ends with the
// voice, after --seconds, or on Ctrl-C, always with all sound off.
// Key and tempo change this performance only; --start begins both streams
// part-way through, and on a terminal the space bar pauses and resumes.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/song_loading.h"
#include "cli/song_print.h"
#include "foundation/ref_ptr.h"
#include "foundation/string_table.h"
#include "foundation/sync.h"
#include "platform/audio/backends.h"
#include "platform/settings/tovi_env.h"
#include "platform/synth/synth_port.h"
#include "playback/chased_score.h"
#include "playback/performance_transport.h"
#include "playback/play_midi_thread.h"
#include "playback/play_midi_time.h"
#include "playback/playback_strings.h"
#include "playback/wave_out_thread.h"
#include "voice/segment_info.h"

namespace cli {
namespace {

constexpr uint32_t kTickMs = 50;  // how often the terminal and the stop conditions are looked at

struct PlayOptions {
    std::string path;
    std::string backend;
    double seconds = 0;
    tovi::PerformanceOptions performance;
    bool noVoice = false;
    std::string start;
};

// "M:SS" or "MM:SS" (minutes of any length, seconds 00..59) in milliseconds.
std::optional<uint32_t> ParseClockMs(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 3 || text.size() != colon + 3)
        return std::nullopt;
    uint32_t minutes = 0;
    for (size_t i = 0; i < colon; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        minutes = minutes * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    const char tens = text[colon + 1], ones = text[colon + 2];
    if (tens < '0' || tens > '5' || ones < '0' || ones > '9') return std::nullopt;
    return (minutes * 60 + static_cast<uint32_t>(tens - '0') * 10 +
            static_cast<uint32_t>(ones - '0')) *
           1000;
}

std::atomic<int> gStopSignal{0};

extern "C" void OnStopSignal(int signal) {
    gStopSignal = signal;
}

// Ctrl-C and SIGTERM set a flag while playback runs instead of ending the
// process with the synthesiser still sounding. The worker threads are
// started with both signals blocked, so the main thread receives them.
class StopSignals {
  public:
    StopSignals() {
        gStopSignal = 0;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    ~StopSignals() {
        Unblock();
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Once every thread is started: from here on the main thread takes them.
    void Unblock() { pthread_sigmask(SIG_UNBLOCK, &set_, nullptr); }
    bool Received() const { return gStopSignal != 0; }

  private:
    sigset_t set_;
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

// On a terminal, keys are read one at a time without echo while playback
// runs; the terminal's own settings come back however the command ends
// (Ctrl-C still signals: only line editing and echo are turned off).
class TerminalKeys {
  public:
    TerminalKeys() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~TerminalKeys() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    // Whether the space bar was pressed since the last call; other keys are dropped.
    bool SpacePressed() {
        if (!active_) return false;
        bool space = false;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        while (poll(&input, 1, 0) > 0 && (input.revents & POLLIN)) {
            char key = 0;
            if (read(STDIN_FILENO, &key, 1) != 1) break;
            space = space || key == ' ';
        }
        return space;
    }

  private:
    termios saved_{};
    bool active_ = false;
};

class EndListener : public tovi::CWaveOutListener {
  public:
    EndListener() { ended_.Create(true, false); }
    void OnNotify(int flag, uintptr_t, intptr_t) override {
        if (flag == 0) ended_.SetSignal(true);
    }
    bool WaitEnded(uint32_t timeoutMs) { return ended_.WaitSignal(timeoutMs); }
    // After a stop that was a pause, not the end.
    void Forget() { ended_.ResetSignal(); }

  private:
    tovi::Event ended_;
};

// The phrase being sung at `positionMs` of the voice stream, or null.
const tovi::CSegmentInfo* CurrentPhrase(const tovi::CSegmentInfoArray& segments,
                                        uint32_t positionMs) {
    for (int i = 0; i < segments.GetCount(); ++i) {
        const tovi::CSegmentInfo* segment = segments.GetAt(i);
        if (segment && segment->kind == tovi::kSegmentPhrase &&
            static_cast<int64_t>(segment->startMs) <= positionMs &&
            positionMs < static_cast<int64_t>(segment->endMs))
            return segment;
    }
    return nullptr;
}

std::string Clock(uint32_t ms) {
    const uint32_t seconds = ms / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

// On a terminal one status line is redrawn in place; otherwise each lyric
// line is printed once, when it begins.
class LyricDisplay {
  public:
    LyricDisplay(const tovi::CSegmentInfoArray& segments, uint32_t totalMs)
        : segments_(segments), totalMs_(totalMs), terminal_(isatty(STDOUT_FILENO) != 0) {}

    void Update(uint32_t positionMs, bool paused) {
        const tovi::CSegmentInfo* phrase = CurrentPhrase(segments_, positionMs);
        if (terminal_) {
            std::string line = "  " + Clock(positionMs) + (totalMs_ ? " / " + Clock(totalMs_) : "");
            if (paused) line += "   (paused)";
            if (phrase) line += "   " + cli::DisplayText(phrase->text);
            if (line == shown_) return;
            shown_ = line;
            std::printf("\r\033[K%s", line.c_str());
        } else {
            if (!phrase || phrase == lastPhrase_) return;
            std::printf("%s\n", cli::DisplayText(phrase->text).c_str());
        }
        lastPhrase_ = phrase;
        std::fflush(stdout);
    }
    void Finish() {
        if (terminal_ && !shown_.empty()) std::printf("\n");
        std::fflush(stdout);
    }

  private:
    const tovi::CSegmentInfoArray& segments_;
    uint32_t totalMs_;
    bool terminal_;
    std::string shown_;
    const tovi::CSegmentInfo* lastPhrase_ = nullptr;
};

std::string ThreadError(const std::string& text, const std::string& detail) {
    return detail.empty() ? text : text + " (" + detail + ")";
}

void RunPlay(const PlayOptions& options) {
    if (options.seconds < 0) throw CommandError("--seconds must not be negative");
    std::optional<uint32_t> startMs = 0;
    if (!options.start.empty()) {
        startMs = ParseClockMs(options.start);
        if (!startMs) throw CommandError("--start \"" + options.start + "\" is not MM:SS");
    }
    tovi::SetStringLoader(&tovi::PlaybackStringLoader);
    // The backend first: a wrong name is reported before the song is loaded (and maybe rewritten).
    const std::string backendName =
        options.backend.empty() ? tovi::ToviEnv().GetAudioBackend() : options.backend;
    auto backend = tovi::audio::CreateBackend(backendName);
    if (!backend) throw CommandError(backend.error().Text());

    LoadedSong loaded = LoadSongForCommand(options.path, options.performance);
    tovi::CUSongDataX& song = *loaded.song;
    tovi::CEchoVocalGenerator* generator = song.GetVocalGenerator();
    if (!generator) throw CommandError("the song has no voice to play");
    const uint32_t totalMs = (generator->LeadInBytes() + generator->EndingBytes()) / 32u +
                             static_cast<uint32_t>(generator->GetSongEndMs());
    if (*startMs >= totalMs)
        throw CommandError("--start " + options.start + " is past the end of the song (" +
                           Clock(totalMs) + ")");
    const tovi::CMIDIData* score = song.GetAccompanimentScore();
    if (!score || !tovi::ChaseScore(*score, *startMs))
        throw CommandError("the accompaniment cannot be played");

    std::vector<std::string> instrumentFiles;
    const std::string dlsFolder = tovi::ToviEnv().GetDlsPath();
    song.GetInstrumentFiles(dlsFolder, instrumentFiles);

    StopSignals signals;
    EndListener listener;
    tovi::CWaveOutThread wave(**backend);
    wave.SetListener(&listener);
    if (!wave.Start()) throw CommandError(wave.GetErrorMessage());
    tovi::CToviMidiTime clock(wave, tovi::ToviEnv().GetAvOffsetMs());
    tovi::CPlayMidiThread midi(**backend);
    // Both streams always start together from one position, as the viewer
    // starts them: the voice read up to there, the accompaniment chased
    // there. It ends its pass before the thread goes.
    tovi::CPerformanceTransport transport(wave, clock);
    transport.SetSong(generator, score, totalMs);
    midi.SetAccompanimentGain(tovi::synth::AccompanimentGain(song.GetRecord().guitarOnly != 0));
    if (!midi.Launch(transport.PassScore(), instrumentFiles, dlsFolder))
        throw CommandError(ThreadError(midi.GetErrorMessage(), midi.GetErrorDetail()));
    (void)midi.SetPriority(
        tovi::kThreadPriorityTimeCritical);  // refused to a user without the right; plays on
    transport.SetMidiThread(&midi);
    // Left out, the voice's silence keeps the clock and the lyrics going.
    transport.SetGuideVoice(!options.noVoice);
    if (!transport.Start(*startMs)) throw CommandError(transport.ErrorText());
    signals.Unblock();
    TerminalKeys keys;

    const size_t titleBytes = strnlen(song.GetRecord().title, sizeof song.GetRecord().title);
    std::printf("%s\n",
                cli::DisplayText(std::string_view(song.GetRecord().title, titleBytes)).c_str());
    LyricDisplay display(generator->GetSegments(), totalMs);
    const uint64_t limitMs = static_cast<uint64_t>(options.seconds * 1000.0);
    uint64_t playedBeforeMs = 0;  // of the song, in the passes before this one
    while (!listener.WaitEnded(kTickMs) && !signals.Received()) {
        if (keys.SpacePressed()) {
            if (!transport.IsPaused()) {
                // Both streams end where the voice is heard, sounding notes with them.
                const uint32_t heardMs = transport.PositionMs();
                playedBeforeMs += heardMs - transport.StreamStartMs();
                transport.Pause();
                listener.Forget();
            } else if (!transport.Resume()) {
                throw CommandError(transport.ErrorText());
            }
        }
        const uint32_t positionMs = transport.PositionMs();
        display.Update(positionMs, transport.IsPaused());
        const uint64_t playedMs =
            playedBeforeMs + (transport.IsPaused() ? 0 : positionMs - transport.StreamStartMs());
        if (limitMs > 0 && playedMs >= limitMs) break;
    }
    transport.Stop();
    display.Finish();
    // Both streams close here, so their files are complete when we return.
    transport.SetMidiThread(nullptr);
    midi.Stop(20000, true);
    wave.SetListener(nullptr);
    wave.Stop(20000, true);
    if (signals.Received()) throw CommandError("stopped", 130);
}

void Setup(CLI::App& app) {
    auto options = std::make_shared<PlayOptions>();
    CLI::App* sub = app.add_subcommand(
        "play",
        "play the song through the audio backend, showing the lyric being sung (loading "
        "blanks and rewrites a song that still carries personal data); on a terminal the space bar "
        "pauses and resumes; Ctrl-C stops");
    sub->add_option("FILE", options->path, "the .enka song")->required();
    sub->add_option(
        "--backend", options->backend,
        "alsa[:DEVICE], null or wav:DIR (default: TOVILANE_AUDIO, else the AudioBackend setting)");
    sub->add_option("--seconds", options->seconds,
                    "stop after this many seconds of the song played, from --start, pauses not "
                    "counted (default: all of it)");
    AddPerformanceFlags(*sub, options->performance);
    sub->add_flag("--no-voice", options->noVoice,
                  "leave the guide voice out (its silence keeps the clock and the lyrics going)");
    sub->add_option("--start", options->start, "begin at this position of the song, MM:SS");
    sub->callback([options] { RunPlay(*options); });
}

const CommandRegistrar registrar("play", &Setup);

}  // namespace
}  // namespace cli
