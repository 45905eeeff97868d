// `tovilane play FILE`: the performance live through the audio backend, as
// the viewer plays it: the voice on the wave output thread, the
// accompaniment on the MIDI playback thread timed by the voice's position,
// and the lyric line being sung shown on the terminal. It ends with the
// voice, after --seconds, or on Ctrl-C, always with all sound off.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/song_loading.h"
#include "cli/song_print.h"
#include "foundation/string_table.h"
#include "foundation/sync.h"
#include "platform/audio/backends.h"
#include "platform/settings/tovi_env.h"
#include "platform/synth/synth_port.h"
#include "playback/play_midi_thread.h"
#include "playback/play_midi_time.h"
#include "playback/playback_strings.h"
#include "playback/wave_out_thread.h"
#include "song/segment_info.h"

namespace cli {
namespace {

constexpr uint32_t kTickMs = 50;  // how often the terminal and the stop conditions are looked at

struct PlayOptions {
    std::string path;
    std::string backend;
    double seconds = 0;
};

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

class EndListener : public tovi::CWaveOutListener {
  public:
    EndListener() { ended_.Create(true, false); }
    void OnNotify(int flag, uintptr_t, intptr_t) override {
        if (flag == 0) ended_.SetSignal(true);
    }
    bool WaitEnded(uint32_t timeoutMs) { return ended_.WaitSignal(timeoutMs); }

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

    void Update(uint32_t positionMs) {
        const tovi::CSegmentInfo* phrase = CurrentPhrase(segments_, positionMs);
        if (terminal_) {
            std::string line = "  " + Clock(positionMs) + (totalMs_ ? " / " + Clock(totalMs_) : "");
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
    tovi::SetStringLoader(&tovi::PlaybackStringLoader);
    // The backend first: a wrong name is reported before the song is loaded (and maybe rewritten).
    const std::string backendName =
        options.backend.empty() ? tovi::ToviEnv().GetAudioBackend() : options.backend;
    auto backend = tovi::audio::CreateBackend(backendName);
    if (!backend) throw CommandError(backend.error().Text());

    LoadedSong loaded = LoadSongForCommand(options.path);
    tovi::CUSongDataX& song = *loaded.song;
    tovi::CEchoVocalGenerator* voice = song.GetVocalGenerator();
    if (!voice) throw CommandError("the song has no voice to play");

    std::vector<std::string> instrumentFiles;
    const std::string dlsFolder = tovi::ToviEnv().GetDlsPath();
    song.GetInstrumentFiles(dlsFolder, instrumentFiles);

    StopSignals signals;
    EndListener listener;
    tovi::CWaveOutThread wave(**backend);
    wave.SetListener(&listener);
    if (!wave.Start()) throw CommandError(wave.GetErrorMessage());
    tovi::CPlayMidiThread midi(**backend);
    midi.SetAccompanimentGain(tovi::synth::AccompanimentGain(song.GetRecord().guitarOnly != 0));
    if (!midi.Launch(song.GetAccompanimentScore(), instrumentFiles, dlsFolder))
        throw CommandError(ThreadError(midi.GetErrorMessage(), midi.GetErrorDetail()));
    (void)midi.SetPriority(
        tovi::kThreadPriorityTimeCritical);  // refused to a user without the right; plays on

    if (!wave.Play(voice)) throw CommandError(wave.GetErrorMessage());
    tovi::CToviMidiTime clock(wave, tovi::ToviEnv().GetAvOffsetMs());
    midi.Play(&clock);
    signals.Unblock();

    const size_t titleBytes = strnlen(song.GetRecord().title, sizeof song.GetRecord().title);
    std::printf(
        "%s\n",
        cli::DisplayText(std::string_view(song.GetRecord().title, titleBytes)).c_str());
    const uint32_t totalMs = (voice->LeadInBytes() + voice->EndingBytes()) / 32u +
                             static_cast<uint32_t>(voice->GetSongEndMs());
    LyricDisplay display(voice->GetSegments(), totalMs);
    const uint64_t limitMs = static_cast<uint64_t>(options.seconds * 1000.0);
    while (!listener.WaitEnded(kTickMs) && !signals.Received()) {
        const uint32_t positionMs = wave.GetPosition();
        display.Update(positionMs);
        if (limitMs > 0 && positionMs >= limitMs) break;
    }
    midi.StopPlaying();
    wave.StopPlaying(true);
    display.Finish();
    // Both streams close here, so their files are complete when we return.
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
        "blanks and rewrites a song that still carries personal data); Ctrl-C stops");
    sub->add_option("FILE", options->path, "the .enka song")->required();
    sub->add_option(
        "--backend", options->backend,
        "alsa[:DEVICE], null or wav:DIR (default: TOVILANE_AUDIO, else the AudioBackend setting)");
    sub->add_option("--seconds", options->seconds,
                    "stop after this many seconds of the song (default: all of it)");
    sub->callback([options] { RunPlay(*options); });
}

const CommandRegistrar registrar("play", &Setup);

}  // namespace
}  // namespace cli
