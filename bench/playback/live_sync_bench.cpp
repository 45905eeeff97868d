// How closely the live accompaniment follows the voice clock, in real time
// on the headless backends (each run plays for tens of seconds).
//
// SongSendLateness: the default song through both playback threads on the
// null backend. For every message sent, the clock is read again as it goes
// out; "late_*" is that reading minus the moment the message was meant to
// leave (its due time less the synthesiser's output lead, but not before
// the start), "clock_read_max_us" the longest single clock read.
//
// WavOnsetDrift: one note due at 1000 ms on the wav backend, the voice a
// stream of silence. The note's first audible sample in the synthesiser's
// file is compared with where 1000 ms of the voice falls in it: "drift_ms"
// is how much later the accompaniment sounds than the voice clock says
// (the instrument's own attack included).
//
// WholeSongOnWav/N: sample song N played whole, in real time, on the wav
// backend. "late_*_ms": how many frames after its due frame on the voice
// clock each message took effect in the synthesiser's stream (0 when on its
// frame; later only when it reached the output after its buffer was
// rendered). "send_late_*_ms": each message's send time on the voice clock
// minus the moment it was meant to leave (kOutputLeadMs ahead).
// "offset_first_bar_ms" / "offset_last_bar_ms": how much later the band
// sounds in the written synthesiser file than the voice clock puts it, from
// the first note the band plays and up to the last one while the voice
// runs: the median of five two-second windows end to end, each found by
// matching an offline render of the same accompaniment by the synthesiser
// alone (which sits exactly on the voice clock) against the file (level envelopes to the
// millisecond, then the waveform to the frame). Which frame of the file plays with which moment of
// the voice is read from both streams' positions side by side every few milliseconds while they
// play; "streams_drift_ms" is how far that relation wandered over the song (an underrun of either
// stream moves it). "synth_start_after_voice_ms": how long after the voice's first frame the
// synthesiser's played (the owner starts the voice first: messages due before then are late by as
// much). "synth_underruns" / "voice_underruns": times each stream ran dry.
// TOVI_SYNC_TRACE=1 prints the offset every five seconds of the song.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/voice_engine.h"
#include "midi/event.h"
#include "midi/meta_events.h"
#include "midi/midi_data.h"
#include "midi/track.h"
#include "platform/audio/backends.h"
#include "platform/settings/tovi_env.h"
#include "platform/synth/live_output.h"
#include "platform/synth/synth_port.h"
#include "playback/accompaniment_schedule.h"
#include "playback/performance_render.h"
#include "playback/play_midi_thread.h"
#include "playback/play_midi_time.h"
#include "playback/wave_out_thread.h"
#include "song/song_object.h"
#include "voice/open_voice_engine.h"

namespace tovi {
namespace {

using SteadyClock = std::chrono::steady_clock;

SongSettings Settings() {
    const CToviEnv& env = ToviEnv();
    return {env.GetMusicPath(), env.GetDigestSalt(), env.IsVoiceReverbEnabled()};
}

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
    void SendMessage(uint8_t status, uint8_t data1, uint8_t data2,
                     std::optional<int64_t> dueUs) override {
        if ((status & 0xF0) == 0xB0 && data1 == 120)
            return;  // all sound off is no scheduled message
        const int64_t nowMs = CPlayMidiThread::GetTime();
        CPlayMidiThread::SendMessage(status, data1, data2, dueUs);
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
        if (!song.Load(ToviEnv().GetDefaultSongPath(), false, Settings())) {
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

// The wav backend, keeping hold of both streams while they are open so the
// two positions can be read side by side (which frame of the synthesiser's
// file plays with which moment of the voice), and counting the times each
// stream ran dry.
class TimedBackend : public audio::OutputBackend {
  public:
    explicit TimedBackend(std::unique_ptr<audio::OutputBackend> inner) : inner_(std::move(inner)) {}
    std::string name() const override { return inner_->name(); }
    Result<std::unique_ptr<audio::OutputStream>> Open(const audio::Format& format,
                                                      audio::StreamRole role,
                                                      audio::DoneCallback done) override {
        auto stream = inner_->Open(format, role, std::move(done));
        if (!stream) return stream.error();
        const bool voice = role == audio::StreamRole::kVoice;
        return std::unique_ptr<audio::OutputStream>(
            std::make_unique<Stream>(std::move(stream.value()), *this, voice));
    }

    struct Reading {
        uint64_t voiceFrame;    // of the voice's file (16 kHz)
        double synthLessVoice;  // synthesiser frame less the voice's time in its frames
    };
    // Both positions at one moment, while both streams play; none when the
    // reading was held up between its parts.
    std::optional<Reading> Read() {
        std::lock_guard lock(mutex_);
        if (!voice_ || !synth_) return std::nullopt;
        const uint64_t before = synth_->PositionFrames();
        const uint64_t voice = voice_->PositionFrames();
        const uint64_t after = synth_->PositionFrames();
        if (before == 0 || voice == 0 || after - before > 22) return std::nullopt;
        return Reading{voice, (before + after) / 2.0 -
                                  static_cast<double>(voice) * kPerformanceRateHz / 16000};
    }

    // Read once the streams are closed.
    int synthUnderruns_ = 0;
    int voiceUnderruns_ = 0;

  private:
    class Stream : public audio::OutputStream {
      public:
        Stream(std::unique_ptr<audio::OutputStream> inner, TimedBackend& owner, bool voice)
            : OutputStream(inner->format()),
              inner_(std::move(inner)),
              owner_(owner),
              voice_(voice) {
            std::lock_guard lock(owner_.mutex_);
            (voice_ ? owner_.voice_ : owner_.synth_) = inner_.get();
        }
        ~Stream() override {
            std::lock_guard lock(owner_.mutex_);
            auto*& slot = voice_ ? owner_.voice_ : owner_.synth_;
            if (slot == inner_.get()) slot = nullptr;
        }
        Status Queue(const audio::QueuedBuffer& buffer) override {
            // Everything queued had played: the stream ran dry.
            if (queuedFrames_ > 0 && inner_->PositionFrames() >= queuedFrames_) {
                std::lock_guard lock(owner_.mutex_);
                ++(voice_ ? owner_.voiceUnderruns_ : owner_.synthUnderruns_);
            }
            queuedFrames_ += buffer.frames;
            return inner_->Queue(buffer);
        }
        void Reset() override { inner_->Reset(); }
        uint64_t PositionFrames() const override { return inner_->PositionFrames(); }

      private:
        std::unique_ptr<audio::OutputStream> inner_;
        TimedBackend& owner_;
        bool voice_;
        uint64_t queuedFrames_ = 0;
    };
    std::unique_ptr<audio::OutputBackend> inner_;
    std::mutex mutex_;
    audio::OutputStream* voice_ = nullptr;
    audio::OutputStream* synth_ = nullptr;
};

// Sends stamped with the voice stream's position, finer than the clock's
// milliseconds.
class StampedMidiThread : public CPlayMidiThread {
  public:
    StampedMidiThread(audio::OutputBackend& backend, CWaveOutThread& wave)
        : CPlayMidiThread(backend), wave_(wave) {}
    ~StampedMidiThread() override { Stop(20000, true); }
    std::vector<std::optional<int64_t>> Sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Between passes: how late each message took effect on its frame.
    std::vector<uint32_t> LateFrames() const {
        return Output() ? Output()->LateFrames() : std::vector<uint32_t>{};
    }

  protected:
    void SendMessage(uint8_t status, uint8_t data1, uint8_t data2,
                     std::optional<int64_t> dueUs) override {
        if ((status & 0xF0) == 0xB0 && data1 == 120) return;  // all sound off
        const std::optional<int64_t> nowUs = wave_.GetOpenPositionUs();
        CPlayMidiThread::SendMessage(status, data1, data2, dueUs);
        std::lock_guard lock(mutex_);
        sent_.push_back(nowUs);
    }

  private:
    CWaveOutThread& wave_;
    std::mutex mutex_;
    std::vector<std::optional<int64_t>> sent_;
};

// A WAV file as mono floats (channels summed).
std::vector<float> ReadMono(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<float> frames(static_cast<size_t>(info.frames) *
                              static_cast<size_t>(info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> mono(static_cast<size_t>(info.frames));
    for (size_t f = 0; f < mono.size(); ++f)
        for (int c = 0; c < info.channels; ++c) mono[f] += frames[f * info.channels + c];
    return mono;
}

// The level of `x` in hops of `hop` frames.
std::vector<float> Envelope(const std::vector<float>& x, size_t hop) {
    std::vector<float> out(x.size() / hop);
    for (size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (size_t j = 0; j < hop; ++j) sum += std::fabs(x[i * hop + j]);
        out[i] = sum / hop;
    }
    return out;
}
constexpr int64_t kEnvelopeHop = 44;  // about 1 ms

// The start in [first, last] where `n` values of `live` (in steps of `step`
// in its index) best match `ref`: normalised cross-correlation, less the means.
std::optional<int64_t> BestMatch(const float* ref, size_t n, const std::vector<float>& live,
                                 int64_t first, int64_t last) {
    double mean = 0;
    for (size_t i = 0; i < n; ++i) mean += ref[i] / n;
    std::vector<double> r(n);
    double rr = 0;
    for (size_t i = 0; i < n; ++i) r[i] = ref[i] - mean, rr += r[i] * r[i];
    double best = -2;
    std::optional<int64_t> at;
    for (int64_t start = first; start <= last; ++start) {
        if (start < 0 || static_cast<size_t>(start) + n > live.size()) continue;
        double lm = 0;
        for (size_t i = 0; i < n; ++i) lm += live[start + i] / n;
        double dot = 0, ll = 0;
        for (size_t i = 0; i < n; ++i) {
            const double l = live[start + i] - lm;
            dot += r[i] * l;
            ll += l * l;
        }
        const double score = dot / std::sqrt(std::max(1e-18, rr * ll));
        if (score > best) best = score, at = start;
    }
    return at;
}

// Where frames [from, from + length) of the reference sit in the live file,
// searched within `range` frames of `expected`. The level envelopes find it
// to the millisecond whatever the chorus's phase (the live synthesiser's
// runs on from its own start); the waveform then within two milliseconds of
// that, to the frame (the waveform alone latches onto a pitch period of a
// sustained note, the envelope alone onto the swell of a held chord).
struct Located {
    std::optional<int64_t> coarse, fine;
};
Located Locate(const std::vector<float>& reference, const std::vector<float>& referenceEnvelope,
               size_t from, size_t length, const std::vector<float>& live,
               const std::vector<float>& liveEnvelope, int64_t expected, int64_t range) {
    Located out;
    if (from + length > reference.size()) return out;
    const auto coarse = BestMatch(
        referenceEnvelope.data() + from / kEnvelopeHop, length / kEnvelopeHop, liveEnvelope,
        (expected - range) / kEnvelopeHop, (expected + range) / kEnvelopeHop);
    if (!coarse) return out;
    out.coarse = *coarse * kEnvelopeHop + static_cast<int64_t>(from % kEnvelopeHop);
    out.fine = BestMatch(reference.data() + from, length, live, *out.coarse - 2 * kEnvelopeHop,
                         *out.coarse + 2 * kEnvelopeHop);
    return out;
}

std::vector<std::filesystem::path> SampleSongs() {
    std::vector<std::filesystem::path> songs;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(ToviEnv().GetDataPath()) / "sample"))
        if (entry.path().extension() == ".enka") songs.push_back(entry.path());
    std::sort(songs.begin(), songs.end());
    return songs;
}

void WholeSongOnWav(benchmark::State& state) {
    namespace fs = std::filesystem;
    const auto songs = SampleSongs();
    const size_t index = static_cast<size_t>(state.range(0));
    if (index >= songs.size()) {
        state.SkipWithError("no such sample song");
        return;
    }
    state.SetLabel(songs[index].stem().string());
    VoiceEngine* engine = OpenVoiceEngineAt(ToviEnv().GetWaveDicPath());
    if (!engine) {
        state.SkipWithError("no voice dictionary");
        return;
    }
    const fs::path folder =
        fs::temp_directory_path() / ("tovi-whole-sync-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(songs[index], folder / "song.enka");
    {
        CUSongDataX song(engine);
        if (!song.Load((folder / "song.enka").string(), true, Settings())) {
            state.SkipWithError("the song does not load");
            VoiceEngineClose(engine);
            return;
        }
        const auto schedule = ScheduleAccompaniment(*song.GetAccompanimentScore());
        std::vector<std::string> files;
        song.GetInstrumentFiles(ToviEnv().GetDlsPath(), files);

        // The band exactly on the voice clock, to match the live file
        // against: the synthesiser alone, each message on its frame. (The
        // whole offline performance will not do: its peak limiter reshapes
        // the loud passages ahead of their peaks, and the level envelopes
        // then match 12 to 20 ms off.)
        std::vector<float> reference;
        {
            auto port = synth::SynthPort::Create();
            if (!port || !(*port)->LoadCollectionFiles(files)) {
                state.SkipWithError("the reference synthesiser does not start");
                VoiceEngineClose(engine);
                return;
            }
            const uint64_t tail = 4 * kPerformanceRateHz;
            const uint64_t total =
                schedule->empty()
                    ? tail
                    : static_cast<uint64_t>(schedule->back().dueUs) * kPerformanceRateHz / 1000000 +
                          tail;
            std::vector<float> stereo(2 * total);
            uint64_t at = 0;
            auto renderTo = [&](uint64_t frame) {
                frame = std::min(frame, total);
                if (frame > at) (*port)->RenderFloat(stereo.data() + 2 * at, frame - at);
                at = std::max(at, frame);
            };
            for (const ScheduledMessage& m : *schedule) {
                renderTo(static_cast<uint64_t>(
                    std::llround(static_cast<double>(m.dueUs) * kPerformanceRateHz / 1e6)));
                (*port)->Send(m.status, m.data1, m.data2);
            }
            renderTo(total);
            reference.resize(total);
            for (size_t f = 0; f < reference.size(); ++f)
                reference[f] = stereo[2 * f] + stereo[2 * f + 1];
        }

        std::vector<double> lateMs, sendLateMs;
        double firstBarMs = NAN, lastBarMs = NAN, relationSpreadMs = NAN, startGapMs = NAN;
        int underruns = 0, voiceUnderruns = 0;
        for (auto _ : state) {
            const fs::path out = folder / "wav";
            fs::remove_all(out);
            fs::create_directories(out);
            auto wav = audio::CreateBackend("wav:" + out.string());
            if (!wav) {
                state.SkipWithError(wav.error().Text().c_str());
                break;
            }
            TimedBackend backend(std::move(wav.value()));
            std::vector<std::optional<int64_t>> sent;
            std::vector<uint32_t> lateFrames;
            std::vector<TimedBackend::Reading> readings;
            {
                CWaveOutThread wave(backend);
                StampedMidiThread midi(backend, wave);
                if (!wave.Start() ||
                    !midi.Launch(song.GetAccompanimentScore(), files, ToviEnv().GetDlsPath())) {
                    state.SkipWithError("the playback threads do not start");
                    break;
                }
                midi.SetPriority(kThreadPriorityTimeCritical);
                wave.Play(song.GetVocalGenerator());
                CToviMidiTime clock(wave);
                midi.Play(&clock);
                // The voice's end closes its clock; events still pending then
                // would wait for the next performance.
                const auto deadline = SteadyClock::now() + std::chrono::seconds(900);
                while (!wave.WaitIdle(5) && SteadyClock::now() < deadline)
                    if (const auto reading = backend.Read()) readings.push_back(*reading);
                midi.StopPlaying();
                wave.StopPlaying(true);
                sent = midi.Sent();
                lateFrames = midi.LateFrames();
                midi.Stop(20000, true);
                wave.Stop(20000, true);
            }
            underruns = backend.synthUnderruns_;
            voiceUnderruns = backend.voiceUnderruns_;
            if (readings.empty()) {
                state.SkipWithError("the two streams never played side by side");
                break;
            }
            for (size_t i = 0; i < sent.size() && i < schedule->size(); ++i) {
                if (!sent[i]) continue;  // before the voice began
                const double leaveMs = std::max<double>(
                    0.0, (*schedule)[i].dueUs / 1000.0 - CPlayMidiThread::kOutputLeadMs);
                sendLateMs.push_back(static_cast<double>(*sent[i]) / 1000.0 - leaveMs);
            }
            for (uint32_t frames : lateFrames)
                lateMs.push_back(frames * 1000.0 / kPerformanceRateHz);

            // Frame f of the reference is f / 44100 s into the voice; the
            // readings say which frame of the live file played then.
            std::vector<float> live;
            size_t voiceFrames = 0;
            for (const auto& entry : fs::directory_iterator(out)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("synth-", 0) == 0) live = ReadMono(entry.path());
                if (name.rfind("voice-", 0) == 0) voiceFrames = ReadMono(entry.path()).size();
            }
            const std::vector<float> referenceEnvelope = Envelope(reference, kEnvelopeHop);
            const std::vector<float> liveEnvelope = Envelope(live, kEnvelopeHop);
            // Where in the synthesiser's file the voice clock puts `frame`:
            // by the reading taken nearest that moment of the voice.
            auto expectedAt = [&](uint64_t frame) {
                const auto voiceFrame = static_cast<uint64_t>(frame * 16000 / kPerformanceRateHz);
                auto it = std::lower_bound(
                    readings.begin(), readings.end(), voiceFrame,
                    [](const TimedBackend::Reading& r, uint64_t v) { return r.voiceFrame < v; });
                if (it == readings.end()) --it;
                return static_cast<int64_t>(
                    std::llround(static_cast<double>(frame) + it->synthLessVoice));
            };
            struct Offset {
                double coarseMs, fineMs;
            };
            auto offsetAt = [&](uint64_t frame) {
                const auto length = static_cast<size_t>(2 * kPerformanceRateHz);  // two seconds
                const int64_t expected = expectedAt(frame);
                const int64_t range = kPerformanceRateHz / 4;
                const Offset none{std::nan(""), std::nan("")};
                // A window cut short by the end of either file would only match early.
                if (expected - range < 0 ||
                    static_cast<size_t>(expected + range) + length > live.size() ||
                    frame + length > reference.size())
                    return none;
                const Located at = Locate(reference, referenceEnvelope, frame, length, live,
                                          liveEnvelope, expected, range);
                if (!at.coarse || !at.fine) return none;
                return Offset{
                    static_cast<double>(*at.coarse - expected) * 1000.0 / kPerformanceRateHz,
                    static_cast<double>(*at.fine - expected) * 1000.0 / kPerformanceRateHz};
            };
            // The median of five windows end to end, from `frame` on (`step`
            // +1) or back (-1): now and then a window matches 10 to 30 ms off
            // the rest, where the two renders do not play a passage alike.
            auto medianOffsetAt = [&](uint64_t frame, int step) {
                std::vector<double> found;
                for (int i = 0; i < 5; ++i) {
                    const int64_t at =
                        static_cast<int64_t>(frame) + step * i * int64_t{2 * kPerformanceRateHz};
                    if (at < 0) continue;
                    const double ms = offsetAt(static_cast<uint64_t>(at)).fineMs;
                    if (!std::isnan(ms)) found.push_back(ms);
                }
                if (found.empty()) return std::nan("");
                std::sort(found.begin(), found.end());
                return found[found.size() / 2];
            };
            // The band's notes while the voice plays: its clock stops with the voice.
            const uint64_t voiceEndFrame = voiceFrames * kPerformanceRateHz / 16000;
            uint64_t firstNote = 0, lastNote = 0;
            for (const ScheduledMessage& m : *schedule) {
                const auto f = static_cast<uint64_t>(m.dueUs * kPerformanceRateHz / 1000000);
                if ((m.status & 0xF0) != 0x90 || m.data2 == 0 ||
                    f + 3 * kPerformanceRateHz > std::min<uint64_t>(voiceEndFrame, live.size()))
                    continue;
                if (firstNote == 0) firstNote = f;
                lastNote = f;
            }
            if (std::getenv("TOVI_SYNC_TRACE")) {
                std::fprintf(stderr,
                             "live %zu frames, reference %zu, voice end %llu, notes %llu..%llu\n",
                             live.size(), reference.size(), (unsigned long long)voiceEndFrame,
                             (unsigned long long)firstNote, (unsigned long long)lastNote);
                for (uint64_t f = firstNote; f + 5 * kPerformanceRateHz < live.size();
                     f += 5 * kPerformanceRateHz) {
                    const Offset o = offsetAt(f);
                    std::fprintf(stderr, "at %6.1f s: %8.2f ms (level envelope %8.2f ms)\n",
                                 f / double(kPerformanceRateHz), o.fineMs, o.coarseMs);
                }
            }
            firstBarMs = medianOffsetAt(
                firstNote > kPerformanceRateHz / 10 ? firstNote - kPerformanceRateHz / 10 : 0, +1);
            lastBarMs = medianOffsetAt(
                lastNote > 2 * kPerformanceRateHz ? lastNote - 2 * kPerformanceRateHz : 0, -1);
            double low = readings.front().synthLessVoice, high = low;
            for (const auto& r : readings)
                low = std::min(low, r.synthLessVoice), high = std::max(high, r.synthLessVoice);
            relationSpreadMs = (high - low) * 1000.0 / kPerformanceRateHz;
            startGapMs = -readings.front().synthLessVoice * 1000.0 / kPerformanceRateHz;
        }
        std::sort(lateMs.begin(), lateMs.end());
        std::sort(sendLateMs.begin(), sendLateMs.end());
        if (!lateMs.empty() && !sendLateMs.empty()) {
            state.counters["messages"] = static_cast<double>(lateMs.size());
            state.counters["late_median_ms"] = lateMs[lateMs.size() / 2];
            state.counters["late_p99_ms"] = lateMs[lateMs.size() * 99 / 100];
            state.counters["late_max_ms"] = lateMs.back();
            state.counters["send_late_p99_ms"] = sendLateMs[sendLateMs.size() * 99 / 100];
            state.counters["send_late_max_ms"] = sendLateMs.back();
            state.counters["offset_first_bar_ms"] = firstBarMs;
            state.counters["offset_last_bar_ms"] = lastBarMs;
            state.counters["synth_underruns"] = underruns;
            state.counters["voice_underruns"] = voiceUnderruns;
            state.counters["streams_drift_ms"] = relationSpreadMs;
            state.counters["synth_start_after_voice_ms"] = startGapMs;
        }
    }
    fs::remove_all(folder);
    VoiceEngineClose(engine);
}
BENCHMARK(WholeSongOnWav)->DenseRange(0, 9)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tovi
