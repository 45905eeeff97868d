// How closely the live accompaniment follows the voice clock, in real time
// on the headless backends (each run plays for tens of seconds).
//
// SongSendLateness: the default song through both playback threads on the
// null backend. For every message sent, the clock is read again as it goes
// out; "late_*" is that reading minus the moment the message was meant to
// leave (its due time less the synthesiser's output lead, but not before
// the start), "clock_read_max_us"
// the longest single clock read (a read waits while the voice refills a buffer).
//
// WavOnsetDrift: one note due at 1000 ms on the wav backend, the voice a
// stream of silence. The note's first audible sample in the synthesiser's
// file is compared with where 1000 ms of the voice falls in it: "drift_ms"
// is how much later the accompaniment sounds than the voice clock says,
// sending and the synthesiser's output buffers included.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/voice_engine.h"
#include "midi/event.h"
#include "midi/meta_events.h"
#include "midi/midi_data.h"
#include "midi/track.h"
#include "platform/audio/backends.h"
#include "platform/settings/tovi_env.h"
#include "playback/accompaniment_schedule.h"
#include "playback/play_midi_thread.h"
#include "playback/play_midi_time.h"
#include "playback/wave_out_thread.h"
#include "song/song_object.h"
#include "voice/open_voice_engine.h"

namespace tovi {
namespace {

using SteadyClock = std::chrono::steady_clock;

class TimedMidiThread : public CPlayMidiThread {
  public:
    using CPlayMidiThread::CPlayMidiThread;
    ~TimedMidiThread() override { Stop(20000, true); }

    std::vector<int64_t> SentClockMs() {
        std::lock_guard lock(mutex_);
        return sentClockMs_;
    }
    double longestReadUs = 0;  // written on the thread, read after it stopped

  protected:
    int64_t GetTime() override {
        const auto start = SteadyClock::now();
        const int64_t ms = CPlayMidiThread::GetTime();
        longestReadUs =
            std::max(longestReadUs,
                     std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
        return ms;
    }
    void SendMessage(uint8_t status, uint8_t data1, uint8_t data2) override {
        if ((status & 0xF0) == 0xB0 && data1 == 120)
            return;  // all sound off is no scheduled message
        const int64_t nowMs = CPlayMidiThread::GetTime();
        CPlayMidiThread::SendMessage(status, data1, data2);
        std::lock_guard lock(mutex_);
        sentClockMs_.push_back(nowMs);
    }

  private:
    std::mutex mutex_;
    std::vector<int64_t> sentClockMs_;
};

class SilenceSource : public AudioDataSource {
  public:
    explicit SilenceSource(uint32_t bytes) : totalBytes_(bytes) { AddRef(); }
    const PcmFormat& GetFormat() const override { return format_; }
    bool Read(uint8_t* destination, uint32_t byteCount, uint32_t* written) override {
        const uint32_t n = std::min(byteCount, totalBytes_ - position_);
        std::memset(destination, 0, n);
        position_ += n;
        *written = n;
        return true;
    }
    bool IsFinished() const override { return position_ >= totalBytes_; }
    bool Rewind() override {
        position_ = 0;
        return true;
    }

  private:
    PcmFormat format_;
    uint32_t totalBytes_;
    uint32_t position_ = 0;
};

void SongSendLateness(benchmark::State& state) {
    const int playSeconds = static_cast<int>(state.range(0));
    VoiceEngine* engine = OpenVoiceEngineAt(ToviEnv().GetWaveDicPath());
    if (!engine) {
        state.SkipWithError("no voice dictionary");
        return;
    }
    {
        CUSongDataX song(engine);
        if (!song.Load(ToviEnv().GetDefaultSongPath(), false)) {
            state.SkipWithError("the default song does not load");
            VoiceEngineClose(engine);
            return;
        }
        const auto schedule = ScheduleAccompaniment(*song.GetAccompanimentScore());
        std::vector<std::string> files;
        song.GetInstrumentFiles(ToviEnv().GetDlsPath(), files);
        std::vector<int64_t> lateMs;
        double longestReadUs = 0;
        for (auto _ : state) {
            auto backend = audio::MakeNullBackend();
            CWaveOutThread wave(*backend);
            TimedMidiThread midi(*backend);
            if (!wave.Start() ||
                !midi.Launch(song.GetAccompanimentScore(), files, ToviEnv().GetDlsPath())) {
                state.SkipWithError("the playback threads do not start");
                break;
            }
            midi.SetPriority(kThreadPriorityTimeCritical);
            wave.Play(song.GetVocalGenerator());
            CToviMidiTime clock(wave);
            midi.Play(&clock);
            wave.WaitIdle(static_cast<uint32_t>(playSeconds) * 1000u);
            midi.StopPlaying();
            wave.StopPlaying(true);
            const std::vector<int64_t> sent = midi.SentClockMs();
            for (size_t i = 0; i < sent.size() && i < schedule->size(); ++i)
                lateMs.push_back(
                    sent[i] -
                    std::max<int64_t>(0, (*schedule)[i].dueMs - CPlayMidiThread::kOutputLeadMs));
            longestReadUs = std::max(longestReadUs, midi.longestReadUs);
        }
        std::sort(lateMs.begin(), lateMs.end());
        if (!lateMs.empty()) {
            double sum = 0;
            for (int64_t v : lateMs) sum += static_cast<double>(v);
            state.counters["messages"] = static_cast<double>(lateMs.size());
            state.counters["late_mean_ms"] = sum / static_cast<double>(lateMs.size());
            state.counters["late_p99_ms"] = static_cast<double>(lateMs[lateMs.size() * 99 / 100]);
            state.counters["late_max_ms"] = static_cast<double>(lateMs.back());
            state.counters["clock_read_max_us"] = longestReadUs;
        }
    }
    VoiceEngineClose(engine);
}
BENCHMARK(SongSendLateness)->Arg(40)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Milliseconds into a 44100 Hz stereo WAV file of its first sample above `level`, or -1.
double OnsetMs(const std::filesystem::path& path, int level) {
    const std::string bytes = Slurp(path);
    const size_t data = bytes.find("data");
    if (data == std::string::npos) return -1;
    const size_t count = (bytes.size() - data - 8) / 2;
    for (size_t i = 0; i < count; ++i) {
        int16_t sample;
        std::memcpy(&sample, bytes.data() + data + 8 + 2 * i, 2);
        if (std::abs(sample) > level) return static_cast<double>(i / 2) * 1000.0 / 44100.0;
    }
    return -1;
}

void WavOnsetDrift(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("tovi-live-sync-" + std::to_string(getpid()));
    CMIDIData score(0, 480);
    auto* track = new CMIDITrack;
    track->AddEvent(new CProgramChange(0, 0, 1));
    track->AddEvent(new CControlChange(0, 0, 7, 127));
    track->AddEvent(new CNoteOn(960, 0, 64, 127));  // 1000 ms at 120 beats a minute
    track->AddEvent(new CNoteOff(1440, 0, 64, 0));
    score.AddTrack(track);
    const std::vector<std::string> files{ToviEnv().GetDlsPath() + "/01_acg.dl_"};  // program 1
    std::vector<double> drifts;
    for (auto _ : state) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        auto backend = audio::CreateBackend("wav:" + folder.string());
        if (!backend) {
            state.SkipWithError(backend.error().Text().c_str());
            break;
        }
        SilenceSource voice(2 * 32000);
        {
            CWaveOutThread wave(**backend);
            TimedMidiThread midi(**backend);
            if (!wave.Start() || !midi.Launch(&score, files, ToviEnv().GetDlsPath())) {
                state.SkipWithError("the playback threads do not start");
                break;
            }
            midi.SetPriority(kThreadPriorityTimeCritical);
            const auto synthStart =
                SteadyClock::now();  // the synthesiser's stream began just before
            wave.Play(&voice);
            const double voiceStartMs =
                std::chrono::duration<double, std::milli>(SteadyClock::now() - synthStart).count();
            CToviMidiTime clock(wave);
            midi.Play(&clock);
            wave.WaitIdle(10000);
            midi.StopPlaying();
            midi.Stop(20000, true);
            wave.Stop(20000, true);
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.path().filename().string().rfind("synth-", 0) != 0) continue;
                const double onsetMs = OnsetMs(entry.path(), 200);
                if (onsetMs >= 0) drifts.push_back(onsetMs - (voiceStartMs + 1000.0));
            }
        }
        fs::remove_all(folder);
    }
    if (!drifts.empty()) state.counters["drift_ms"] = drifts.front();
}
BENCHMARK(WavOnsetDrift)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tovi
