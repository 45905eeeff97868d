// The band against the voice as the wav backend writes them, through both
// live playback threads on the build's own data kit: a note due early in
// the song and one due at its end each begin in the synthesiser's file
// where the voice clock puts them. Where the voice clock falls in that file
// is read from the two streams' positions side by side while they play
// (the files alone do not say when each stream began), as they stood when
// each note was due.
#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "midi/event.h"
#include "midi/midi_data.h"
#include "midi/track.h"
#include "platform/audio/backends.h"
#include "platform/synth/synth_port.h"
#include "playback/play_midi_thread.h"
#include "playback/play_midi_time.h"
#include "playback/wave_out_thread.h"
#include "tests/playback/playback_fakes.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kSynthRateHz = 44100.0;
constexpr double kVoiceRateHz = 16000.0;

// The wav backend, keeping hold of the voice and synthesiser streams while
// they are open so the test can read both positions at one moment.
class ProbeBackend : public audio::OutputBackend {
  public:
    explicit ProbeBackend(std::unique_ptr<audio::OutputBackend> inner) : inner_(std::move(inner)) {}
    std::string name() const override { return inner_->name(); }
    Result<std::unique_ptr<audio::OutputStream>> Open(const audio::Format& format,
                                                      audio::StreamRole role,
                                                      audio::DoneCallback done) override {
        auto stream = inner_->Open(format, role, std::move(done));
        if (!stream) return stream.error();
        return std::unique_ptr<audio::OutputStream>(
            std::make_unique<Stream>(std::move(stream.value()), *this, role));
    }

    struct Reading {
        double voiceMs;       // the voice's position
        double offsetFrames;  // synthesiser frame less voice time in synthesiser frames
    };
    // Which frame of the synthesiser's file plays with which moment of the
    // voice. None while either stream is closed or has not begun, or when
    // the reading was held up between its parts.
    std::optional<Reading> Read() {
        std::lock_guard lock(mutex_);
        if (!voice_ || !synth_) return std::nullopt;
        const uint64_t before = synth_->PositionFrames();
        const uint64_t voice = voice_->PositionFrames();
        const uint64_t after = synth_->PositionFrames();
        if (before == 0 || voice == 0 || after - before > 22) return std::nullopt;
        return Reading{voice * 1000 / kVoiceRateHz,
                       (before + after) / 2.0 - voice * kSynthRateHz / kVoiceRateHz};
    }

  private:
    class Stream : public audio::OutputStream {
      public:
        Stream(std::unique_ptr<audio::OutputStream> inner, ProbeBackend& owner,
               audio::StreamRole role)
            : OutputStream(inner->format()), inner_(std::move(inner)), owner_(owner), role_(role) {
            std::lock_guard lock(owner_.mutex_);
            Slot() = inner_.get();
        }
        ~Stream() override {
            std::lock_guard lock(owner_.mutex_);
            if (Slot() == inner_.get()) Slot() = nullptr;
        }
        Status Queue(const audio::QueuedBuffer& buffer) override { return inner_->Queue(buffer); }
        void Reset() override { inner_->Reset(); }
        uint64_t PositionFrames() const override { return inner_->PositionFrames(); }

      private:
        audio::OutputStream*& Slot() {
            return role_ == audio::StreamRole::kVoice ? owner_.voice_ : owner_.synth_;
        }
        std::unique_ptr<audio::OutputStream> inner_;
        ProbeBackend& owner_;
        audio::StreamRole role_;
    };

    std::unique_ptr<audio::OutputBackend> inner_;
    std::mutex mutex_;
    audio::OutputStream* voice_ = nullptr;
    audio::OutputStream* synth_ = nullptr;
};

// A 16-bit stereo WAV file's frames, channels summed.
std::vector<int> ReadStereoWav(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const size_t data = bytes.find("data");
    std::vector<int> frames;
    if (data == std::string::npos) return frames;
    for (size_t at = data + 8; at + 4 <= bytes.size(); at += 4) {
        int16_t left, right;
        std::memcpy(&left, bytes.data() + at, 2);
        std::memcpy(&right, bytes.data() + at + 2, 2);
        frames.push_back(std::abs(left) + std::abs(right));
    }
    return frames;
}

// The first frame at or after `from` above `level`, or none.
std::optional<size_t> OnsetFrom(const std::vector<int>& frames, size_t from, int level) {
    for (size_t f = from; f < frames.size(); ++f)
        if (frames[f] > level) return f;
    return std::nullopt;
}

constexpr int kLevel = 200;

// The messages before each note: the guitar, loud, dry (no reverb or chorus
// tail to smear the next onset).
const std::vector<std::array<uint8_t, 3>> kSetup{
    {0xC0, 1, 0}, {0xB0, 7, 127}, {0xB0, 91, 0}, {0xB0, 93, 0}};

// Frames from a note on to its first frame above kLevel, rendered offline.
std::optional<size_t> AttackFrames(const std::string& collection) {
    auto port = synth::SynthPort::Create();
    if (!port || !(*port)->LoadCollectionFiles({collection})) return std::nullopt;
    for (const auto& m : kSetup) (*port)->Send(m[0], m[1], m[2]);
    (*port)->Send(0x90, 64, 127);
    std::vector<int16_t> pcm(2 * 44100);
    (*port)->RenderS16(pcm.data(), pcm.size() / 2);
    std::vector<int> frames(pcm.size() / 2);
    for (size_t f = 0; f < frames.size(); ++f)
        frames[f] = std::abs(pcm[2 * f]) + std::abs(pcm[2 * f + 1]);
    return OnsetFrom(frames, 0, kLevel);
}

TEST(LiveSyncOnWav, TheBandSoundsWhereTheVoiceClockPutsItAtTheStartAndAtTheEnd) {
    const fs::path folder =
        fs::temp_directory_path() / ("tovi-live-sync-test-" + std::to_string(getpid()) + "-" +
                                     std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(folder);
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{folder};

    const std::string collection = std::string(TOVI_DATA_DIR) + "/dls/01_acg.dl_";
    const auto attack = AttackFrames(collection);
    ASSERT_TRUE(attack) << "the guitar does not sound offline";

    // Tempo 120, 480 ticks a beat: tick 192 is due at 200 ms, tick 2880 at 3000 ms.
    constexpr double kFirstDueMs = 200, kLastDueMs = 3000;
    CMIDIData score(0, 480);
    auto* track = new CMIDITrack;
    for (const auto& m : kSetup)
        track->AddEvent(m[0] == 0xC0 ? static_cast<CEvent*>(new CProgramChange(0, 0, m[1]))
                                     : new CControlChange(0, 0, m[1], m[2]));
    track->AddEvent(new CNoteOn(192, 0, 64, 127));
    track->AddEvent(new CNoteOff(384, 0, 64, 0));
    track->AddEvent(new CNoteOn(2880, 0, 64, 127));
    track->AddEvent(new CNoteOff(3120, 0, 64, 0));
    score.AddTrack(track);

    auto wav = audio::CreateBackend("wav:" + folder.string());
    ASSERT_TRUE(wav) << wav.error().Text();
    ProbeBackend backend(std::move(wav.value()));
    auto voice = testing::MakeSource(static_cast<uint32_t>(4 * kVoiceRateHz * 2));  // 4 s

    std::vector<ProbeBackend::Reading> readings;
    {
        CWaveOutThread wave(backend);
        CPlayMidiThread midi(backend);
        ASSERT_TRUE(wave.Start());
        ASSERT_TRUE(midi.Launch(&score, {collection}, std::string(TOVI_DATA_DIR) + "/dls"))
            << midi.GetErrorMessage() << " " << midi.GetErrorDetail();
        midi.SetPriority(kThreadPriorityTimeCritical);
        ASSERT_TRUE(wave.Play(voice.get()));
        CToviMidiTime clock(wave);
        ASSERT_TRUE(midi.Play(&clock));
        // Read the two streams against each other until the voice ends.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!wave.WaitIdle(2)) {
            ASSERT_LT(Clock::now(), deadline) << "the voice never ended";
            if (const auto reading = backend.Read()) readings.push_back(*reading);
        }
        ASSERT_TRUE(midi.StopPlaying());
        midi.Stop(20000, true);
        wave.Stop(20000, true);
    }
    ASSERT_FALSE(readings.empty()) << "the streams never played side by side";
    // The streams as they stood while a note was due (a stream that ran dry
    // on a busy machine moves them against each other from then on).
    auto offsetAt = [&](double dueMs) {
        const ProbeBackend::Reading* nearest = &readings.front();
        for (const auto& r : readings)
            if (std::abs(r.voiceMs - dueMs) < std::abs(nearest->voiceMs - dueMs)) nearest = &r;
        return nearest->offsetFrames;
    };

    std::vector<int> synth;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("synth-", 0) == 0 &&
            entry.path().extension() == ".wav")
            synth = ReadStereoWav(entry.path());
    ASSERT_FALSE(synth.empty()) << "no synthesiser file was written";

    struct Note {
        const char* which;
        double dueMs;
    };
    for (const Note& note : {Note{"first", kFirstDueMs}, Note{"last", kLastDueMs}}) {
        const double expected = note.dueMs * kSynthRateHz / 1000 + offsetAt(note.dueMs) + *attack;
        // From 100 ms before: the band is silent there (the previous note died away).
        const auto from = static_cast<size_t>(std::max(0.0, expected - kSynthRateHz / 10));
        const auto onset = OnsetFrom(synth, from, kLevel);
        ASSERT_TRUE(onset) << note.which << " note: never sounds in the file";
        const double errorMs = (static_cast<double>(*onset) - expected) * 1000 / kSynthRateHz;
        EXPECT_NEAR(errorMs, 0.0, 5.0) << note.which << " note: " << errorMs
                                       << " ms after the voice clock (positive: the band is late)";
        EXPECT_GT(*onset, from) << note.which << " note: the band is not silent before it";
    }
}

}  // namespace
}  // namespace tovi
