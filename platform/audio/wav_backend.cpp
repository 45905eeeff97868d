/*
 * Gives the program an audio output that records to numbered WAV files. Open creates an atomic
 * file, lets libsndfile encode into its descriptor, and hands both to a sink owned by a
 * PacedStream. Played buffers then reach Write with the application volume applied, and Finish
 * closes the encoder before the file takes its final name.
 */
#include <sndfile.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "foundation/atomic_file.h"
#include "platform/audio/app_volume.h"
#include "platform/audio/backends.h"
#include "platform/audio/paced_stream.h"

namespace tovi::audio {
namespace {

// Process-wide, so two backends on the same folder do not give out the same name within one run. A
// new run counts from 1 again.
std::atomic<int> gVoiceStreams{0};
std::atomic<int> gSynthStreams{0};

// Writes through an atomic file that replaces the final name when the
// stream closes, so a file of that name is always complete.
class WavSink final : public FrameSink {
  public:
    WavSink(SNDFILE* file, int channels, AtomicFile target)
        : file_(file), channels_(channels), target_(std::move(target)) {}
    // Covers a stream destroyed without a Finish call; after one, file_ is null and this does
    // nothing.
    ~WavSink() override { Finish(); }

    void Write(const int16_t* samples, size_t frames) override {
        if (file_ == nullptr) return;
        // The volume step counts samples and sf_writef_short counts frames: 480 stereo frames are
        // 960 samples here and 480 below.
        const int16_t* heard =
            ApplyApplicationVolume(samples, frames * static_cast<size_t>(channels_), scratch_);
        sf_writef_short(file_, heard, static_cast<sf_count_t>(frames));
    }
    void Finish() override {
        if (file_ == nullptr) return;
        // sf_close completes the WAV header, so it has to come before Commit; a failed close
        // discards the file rather than publishing it.
        const bool ok = sf_close(file_) == 0;
        file_ = nullptr;
        if (!ok || !target_.Commit()) target_.Discard();
    }

  private:
    SNDFILE* file_;
    int channels_;
    std::vector<int16_t> scratch_;
    AtomicFile target_;
};

class WavBackend final : public OutputBackend {
  public:
    explicit WavBackend(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::string name() const override { return "wav:" + folder_.string(); }

    Result<std::unique_ptr<OutputStream>> Open(const Format& format, StreamRole role,
                                               DoneCallback done) override {
        if (format.sampleRate == 0 || format.channels == 0)
            return Error{"unsupported audio format"};
        const bool voice = role == StreamRole::kVoice;
        // fetch_add returns the old count, hence the + 1: the first voice stream writes
        // voice-1.wav. A rejected format has returned by now and uses up no number.
        const int n = (voice ? gVoiceStreams : gSynthStreams).fetch_add(1) + 1;
        std::filesystem::path final =
            folder_ / ((voice ? "voice-" : "synth-") + std::to_string(n) + ".wav");
        Result<AtomicFile> target = AtomicFile::Create(final.string());
        if (!target) return Error{target.error().message};
        SF_INFO info{};
        info.samplerate = static_cast<int>(format.sampleRate);
        info.channels = format.channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // SF_FALSE leaves the descriptor open after sf_close, because it belongs to the
        // AtomicFile, which still has to commit.
        SNDFILE* file = sf_open_fd(target->fd(), SFM_WRITE, &info, SF_FALSE);
        if (file == nullptr)
            return Error{"cannot write " + final.string() + ": " + sf_strerror(nullptr)};
        return std::unique_ptr<OutputStream>(std::make_unique<PacedStream>(
            format, std::move(done),
            std::make_unique<WavSink>(file, format.channels, std::move(*target))));
    }

  private:
    std::filesystem::path folder_;
};

}  // namespace

Result<std::unique_ptr<OutputBackend>> MakeWavBackend(const std::string& folder) {
    // The error_code overload reports a failed lookup as false instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return Error{"the wav audio backend's folder does not exist: " + folder};
    return std::unique_ptr<OutputBackend>(std::make_unique<WavBackend>(folder));
}

}  // namespace tovi::audio
