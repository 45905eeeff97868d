// Seek latency: from the seek (a click on the position bar, an arrow key)
// to the first sound of each stream, on the default song through both
// playback threads and the null backend.
//
// SeekLatency/S: the performance playing, a seek to S seconds. The backend
// is watched: "voice_ms" is the time from the seek until the new voice
// stream queues its first buffer (the voice read up to S first, the stream
// opened), "accompaniment_ms" until the synthesiser's stream queues its
// first buffer of the new pass (the score chased to S, the pass started),
// "skew_ms" the second minus the first. A buffer queued is a buffer the
// device starts to play.
// Run through <build>/tovi-env so the build's settings are found.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/audio/backends.h"
#include "platform/settings/tovi_env.h"
#include "platform/synth/synth_port.h"
#include "playback/performance_transport.h"
#include "playback/play_midi_thread.h"
#include "playback/play_midi_time.h"
#include "playback/wave_out_thread.h"
#include "song/song_object.h"
#include "voice/open_voice_engine.h"

namespace tovi {
namespace {

using Clock = std::chrono::steady_clock;

// Notes when each role first queues a buffer on a stream opened after Arm
// (the streams the seek replaces queue a little more before they close).
class Watch {
  public:
    void Arm() {
        std::lock_guard lock(mutex_);
        voice_.reset();
        synth_.reset();
        armed_ = true;
        ++generation_;
    }
    int Generation() {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    void Queued(audio::StreamRole role, int generation) {
        std::lock_guard lock(mutex_);
        if (!armed_ || generation != generation_) return;
        auto& slot = role == audio::StreamRole::kVoice ? voice_ : synth_;
        if (!slot) slot = Clock::now();
        if (voice_ && synth_) done_.notify_all();
    }
    // Both first buffers, or none after `limit`.
    std::optional<std::pair<Clock::time_point, Clock::time_point>> Wait(Clock::duration limit) {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit, [&] { return voice_ && synth_; })) return std::nullopt;
        armed_ = false;
        return std::pair{*voice_, *synth_};
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool armed_ = false;
    int generation_ = 0;
    std::optional<Clock::time_point> voice_, synth_;
};

class WatchedStream final : public audio::OutputStream {
  public:
    WatchedStream(std::unique_ptr<audio::OutputStream> inner, audio::StreamRole role, Watch& watch)
        : OutputStream(inner->format()),
          inner_(std::move(inner)),
          role_(role),
          watch_(watch),
          generation_(watch.Generation()) {}
    Status Queue(const audio::QueuedBuffer& buffer) override {
        watch_.Queued(role_, generation_);
        return inner_->Queue(buffer);
    }
    void Reset() override { inner_->Reset(); }
    uint64_t PositionFrames() const override { return inner_->PositionFrames(); }

  private:
    std::unique_ptr<audio::OutputStream> inner_;
    audio::StreamRole role_;
    Watch& watch_;
    int generation_;
};

class WatchedBackend final : public audio::OutputBackend {
  public:
    explicit WatchedBackend(Watch& watch) : inner_(audio::MakeNullBackend()), watch_(watch) {}
    std::string name() const override { return "watched null"; }
    Result<std::unique_ptr<audio::OutputStream>> Open(const audio::Format& format,
                                                      audio::StreamRole role,
                                                      audio::DoneCallback done) override {
        auto stream = inner_->Open(format, role, std::move(done));
        if (!stream) return stream.error();
        return std::unique_ptr<audio::OutputStream>(
            new WatchedStream(std::move(stream.value()), role, watch_));
    }

  private:
    std::unique_ptr<audio::OutputBackend> inner_;
    Watch& watch_;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void SeekLatency(benchmark::State& state) {
    const auto targetMs = static_cast<uint32_t>(state.range(0) * 1000);
    VoiceEngine* engine = OpenVoiceEngineAt(ToviEnv().GetWaveDicPath());
    if (!engine) {
        state.SkipWithError("no voice dictionary");
        return;
    }
    {
        CUSongDataX song(engine);
        const CToviEnv& env = ToviEnv();
        if (!song.Load(env.GetDefaultSongPath(), false,
                       {env.GetMusicPath(), env.GetDigestSalt(), env.IsVoiceReverbEnabled()}) ||
            !song.GetVocalGenerator()) {
            state.SkipWithError("the default song does not load");
            VoiceEngineClose(engine);
            return;
        }
        std::vector<std::string> files;
        song.GetInstrumentFiles(ToviEnv().GetDlsPath(), files);
        Watch watch;
        WatchedBackend backend(watch);
        CWaveOutThread wave(backend);
        CToviMidiTime clock(wave);
        CPerformanceTransport transport(wave, clock);
        transport.SetSong(song.GetVocalGenerator(), song.GetAccompanimentScore(),
                          PerformanceLengthMs(*song.GetVocalGenerator()));
        CPlayMidiThread midi(backend);
        midi.SetAccompanimentGain(synth::AccompanimentGain(song.GetRecord().guitarOnly != 0));
        if (!wave.Start() || !midi.Launch(transport.PassScore(), files, ToviEnv().GetDlsPath())) {
            state.SkipWithError("the playback threads do not start");
        } else if (targetMs >= transport.LengthMs()) {
            state.SkipWithError("the default song is shorter than the seek");
        } else {
            midi.SetPriority(kThreadPriorityTimeCritical);
            transport.SetMidiThread(&midi);
            double voiceSum = 0, bandSum = 0, skewMax = 0;
            int count = 0;
            transport.Start(0);
            for (auto _ : state) {
                // Playing for a moment, as a listener would be.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                watch.Arm();
                const Clock::time_point seek = Clock::now();
                if (!transport.Seek(targetMs)) {
                    state.SkipWithError(transport.ErrorText().c_str());
                    break;
                }
                const auto first = watch.Wait(std::chrono::seconds(10));
                if (!first) {
                    state.SkipWithError("a stream did not start");
                    break;
                }
                const double voiceMs = Ms(first->first - seek), bandMs = Ms(first->second - seek);
                state.SetIterationTime(std::max(voiceMs, bandMs) / 1000.0);
                voiceSum += voiceMs;
                bandSum += bandMs;
                skewMax = std::max(skewMax, std::abs(bandMs - voiceMs));
                ++count;
            }
            transport.Stop();
            if (count > 0) {
                state.counters["voice_ms"] = voiceSum / count;
                state.counters["accompaniment_ms"] = bandSum / count;
                state.counters["skew_max_ms"] = skewMax;
            }
        }
        transport.SetMidiThread(nullptr);
        midi.Stop(20000, true);
        wave.Stop(20000, true);
    }
    VoiceEngineClose(engine);
}
BENCHMARK(SeekLatency)
    ->Arg(10)
    ->Arg(60)
    ->Arg(120)
    ->Arg(180)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovi
