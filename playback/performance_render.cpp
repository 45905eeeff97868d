#include "playback/performance_render.h"

#include <soxr.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "midi/midi_data.h"
#include "playback/accompaniment_feed.h"
#include "playback/accompaniment_gain.h"
#include "playback/accompaniment_schedule.h"
#include "playback/peak_limiter.h"
#include "voice/audio_data_source.h"

namespace tovi {
namespace {

constexpr size_t kBlockFrames = kAccompanimentBlockFrames;
// How far the voice thread may run ahead of the mix: enough to ride out a
// slow block of the synthesiser, small enough not to matter for memory.
constexpr size_t kVoiceAheadFrames = kPerformanceRateHz;

// Pulls the voice stream and resamples it to the output rate, handing the
// mix its frames through a bounded ring: on a thread of its own, or, where
// the render has a single core, on the mix's thread as it asks.
class VoiceFeed {
  public:
    VoiceFeed(AudioDataSource& source, int outRateHz, bool ownThread)
        : source_(source),
          outRateHz_(outRateHz),
          // Read on demand, one piece of the stream (under 25000 frames)
          // lands on top of less than a block.
          ring_(ownThread ? kVoiceAheadFrames : 2 * kVoiceAheadFrames) {
        if (ownThread) thread_ = std::thread([this] { Run(); });
    }
    ~VoiceFeed() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Copies up to `frames` frames into `out`; fewer only where the stream
    // ends (or failed: see error()).
    size_t Take(float* out, size_t frames) {
        if (!thread_.joinable()) {
            while (Buffered() < frames && Step()) {
            }
        }
        size_t taken = 0;
        std::unique_lock lock(mutex_);
        while (taken < frames) {
            takerWaits_ = true;
            changed_.wait(lock, [&] { return count_ > 0 || ended_; });
            takerWaits_ = false;
            if (count_ == 0) break;
            const size_t n = std::min({frames - taken, count_, ring_.size() - head_});
            std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(head_), n, out + taken);
            head_ = (head_ + n) % ring_.size();
            count_ -= n;
            taken += n;
            if (putterWaits_ && count_ <= ring_.size() / 2) changed_.notify_all();
        }
        return taken;
    }

    // Conclusive once Take has come back short: Finish sets ended_ and error_ in one locked step,
    // so a reader that saw the end also sees its cause.
    std::optional<std::string> error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

  private:
    size_t Buffered() {
        std::lock_guard lock(mutex_);
        return ended_ ? SIZE_MAX : count_;
    }

    // False once the mix has gone away. A full ring is left to drain by
    // half before the voice goes on, so that the two threads hand over in
    // large pieces instead of waking each other at every block.
    bool Put(const float* samples, size_t n) {
        std::unique_lock lock(mutex_);
        while (n > 0) {
            if (count_ == ring_.size()) {
                putterWaits_ = true;
                changed_.wait(lock, [&] { return cancelled_ || count_ <= ring_.size() / 2; });
                putterWaits_ = false;
            }
            if (cancelled_) return false;
            const size_t tail = (head_ + count_) % ring_.size();
            const size_t m = std::min({n, ring_.size() - count_, ring_.size() - tail});
            std::copy_n(samples, m, ring_.begin() + static_cast<std::ptrdiff_t>(tail));
            count_ += m;
            samples += m;
            n -= m;
            if (takerWaits_) changed_.notify_all();
        }
        return true;
    }

    // Ends the stream; false, so that Step can return it.
    bool Finish(std::optional<std::string> error) {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            error_ = std::move(error);
        }
        changed_.notify_all();
        return false;
    }

    void Run() {
        while (Step()) {
        }
    }

    // One piece of the stream read and resampled into the ring, the first
    // one rewinding it, the last draining the resampler; false once it has
    // ended.
    bool Step() {
        if (!resampler_) {
            const int inRateHz = static_cast<int>(source_.GetFormat().samplesPerSec);
            if (!source_.Rewind()) return Finish("the song has no verse to sing");
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            soxr_error_t created = nullptr;
            resampler_.reset(
                soxr_create(inRateHz, outRateHz_, 1, &created, &io, &quality, nullptr));
            if (created != nullptr || !resampler_)
                return Finish("the voice could not be resampled");
            bytes_.resize(16000);
            in_.resize(bytes_.size() / 2);
            out_.resize(4096);
        }
        uint32_t written = 0;
        if (!source_.Read(bytes_.data(), static_cast<uint32_t>(bytes_.size()), &written))
            return Finish("the voice engine failed while rendering");
        if (written == 0) {
            const auto drained = Resample(nullptr, 0);
            return Finish(drained ? std::nullopt
                                  : std::optional<std::string>("the voice could not be resampled"));
        }
        const auto* s = reinterpret_cast<const int16_t*>(bytes_.data());
        for (uint32_t i = 0; i < written / 2; ++i) in_[i] = s[i] / 32768.0f;
        const auto fed = Resample(in_.data(), written / 2);
        if (!fed) return Finish("the voice could not be resampled");
        if (!*fed) return Finish(std::nullopt);
        return true;
    }

    // One pass of the resampler over `n` input samples (none: drain it);
    // false once the mix has gone away, none on a resampler error.
    std::optional<bool> Resample(const float* input, size_t n) {
        size_t used = 0;
        for (;;) {
            size_t consumed = 0;
            size_t produced = 0;
            if (soxr_process(resampler_.get(), input ? input + used : nullptr, n - used, &consumed,
                             out_.data(), out_.size(), &produced) != nullptr)
                return std::nullopt;
            used += consumed;
            if (produced > 0 && !Put(out_.data(), produced)) return false;
            if (input ? (used == n && produced < out_.size()) : produced == 0) return true;
        }
    }

    struct SoxrDelete {
        void operator()(soxr* r) const { soxr_delete(r); }
    };

    AudioDataSource& source_;
    int outRateHz_;
    // The reading side's own (the voice thread's, or the mix's when inline).
    std::unique_ptr<soxr, SoxrDelete> resampler_;
    std::vector<uint8_t> bytes_;
    std::vector<float> in_;
    std::vector<float> out_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> ring_;  // mono frames at the output rate
    size_t head_ = 0;
    size_t count_ = 0;
    bool takerWaits_ = false;
    bool putterWaits_ = false;
    bool ended_ = false;
    bool cancelled_ = false;
    std::optional<std::string> error_;
    std::thread thread_;
};

void ToS16(const std::vector<float>& in, std::vector<int16_t>& out) {
    // Adding and taking away 1.5 * 2^23 rounds a float below 2^22 to the
    // nearest whole number, ties to even, as lrint does in the default
    // rounding mode, in plain arithmetic that runs four samples at a time.
    constexpr float kRound = 12582912.0f;
    constexpr float kLow = -1.0f;
    constexpr float kHigh = 32767.0f / 32768.0f;
    out.resize(in.size());
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 low = _mm_set1_ps(kLow);
    const __m128 high = _mm_set1_ps(kHigh);
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 round = _mm_set1_ps(kRound);
    for (; i + 8 <= in.size(); i += 8) {
        __m128 a = _mm_mul_ps(_mm_max_ps(low, _mm_min_ps(_mm_loadu_ps(&in[i]), high)), scale);
        __m128 b = _mm_mul_ps(_mm_max_ps(low, _mm_min_ps(_mm_loadu_ps(&in[i + 4]), high)), scale);
        a = _mm_sub_ps(_mm_add_ps(a, round), round);
        b = _mm_sub_ps(_mm_add_ps(b, round), round);
        const __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[i]), packed);
    }
#endif
    for (; i < in.size(); ++i) {
        const float scaled = std::clamp(in[i], kLow, kHigh) * 32768.0f;
        out[i] = static_cast<int16_t>(static_cast<int32_t>((scaled + kRound) - kRound));
    }
}

}  // namespace

Result<PerformanceSummary> StreamPerformance(const PerformanceRequest& request,
                                             const PerformanceSink& sink) {
    std::optional<std::vector<ScheduledMessage>> schedule;
    if (request.accompaniment) {
        schedule = ScheduleAccompaniment(*request.accompaniment);
        if (!schedule)
            return Error("the accompaniment score cannot be played",
                         "no first track or no usable division");
    }
    // The voice starts first so that it renders while the collections load.
    std::optional<VoiceFeed> voice;
    // The render starts no more threads than it may keep busy. On up to
    // three cores every core but the caller's renders a stretch of the
    // accompaniment and the caller pulls the voice between blocks; from four
    // on the voice has a thread of its own, beside up to three helpers.
    const bool voiceThread = request.threads >= 4;
    const int helpers =
        request.accompaniment ? std::clamp(request.threads - (voiceThread ? 2 : 1), 0, 3) : 0;
    if (request.voice) voice.emplace(*request.voice, kPerformanceRateHz, voiceThread);
    std::unique_ptr<AccompanimentFeed> accompaniment;
    if (schedule) {
        std::vector<synth::FramedMessage> messages;
        messages.reserve(schedule->size());
        for (const ScheduledMessage& m : *schedule) {
            const auto dueUs = static_cast<uint64_t>(std::max<int64_t>(0, m.dueUs));
            messages.push_back({synth::OfflineRenderer::DueFrame(dueUs, kPerformanceRateHz),
                                m.status, m.data1, m.data2});
        }
        AccompanimentFeedOptions options;
        options.rateHz = kPerformanceRateHz;
        options.gain = ArrangedAccompanimentGain(request.accompanimentGain, request.accompaniment);
        options.instrumentFiles = request.instrumentFiles;
        options.maxReleaseSeconds = request.maxReleaseSeconds;
        options.helpers = helpers;
        options.callerPullsVoice = request.voice && !voiceThread;
        options.minStretchSeconds = request.minStretchSeconds;
        auto created = AccompanimentFeed::Create(std::move(messages), options);
        if (!created) return created.error();
        accompaniment = std::move(created.value());
    }

    PerformanceSummary summary;
    if (accompaniment) summary.accompanimentFrames = accompaniment->lastEventFrame();
    const int64_t offsetFrames =
        static_cast<int64_t>(request.avOffsetMs) * kPerformanceRateHz / 1000;
    // A voice that leads the accompaniment loses its first frames.
    bool voiceDone = !voice;
    if (voice && offsetFrames < 0) {
        std::vector<float> skipped(static_cast<size_t>(-offsetFrames));
        if (voice->Take(skipped.data(), skipped.size()) < skipped.size()) {
            if (auto error = voice->error()) return Error(*error);
            voiceDone = true;
        }
    }
    bool accompanimentDone = !accompaniment || accompaniment->done();

    PeakLimiter limiter(kPerformanceRateHz, kPerformanceCeiling);
    std::vector<float> block(2 * kBlockFrames);
    std::vector<float> voiceBlock(kBlockFrames);
    std::vector<float> limited;
    std::vector<int16_t> pcm;
    uint64_t frame = 0;  // output frame at the start of the block
    auto deliver = [&]() -> bool {
        ToS16(limited, pcm);
        const size_t frames = pcm.size() / 2;
        limited.clear();
        if (frames == 0) return true;
        summary.frames += frames;
        return sink(pcm.data(), frames);
    };
    while (!accompanimentDone || !voiceDone) {
        size_t frames = kBlockFrames;
        size_t sounding = 0;  // frames of the block that belong to the performance
        if (!accompanimentDone) {
            frames = accompaniment->Render(block.data());
            if (accompaniment->failed())
                return Error("the rendered audio could not be written",
                             "the accompaniment rendered ahead could not be read back");
            accompanimentDone = accompaniment->done();
            sounding = frames;
        } else {
            std::fill(block.begin(), block.end(), 0.0f);
        }
        if (!voiceDone) {
            // The voice occupies frames from its offset on.
            const uint64_t lead = offsetFrames > 0 && frame < static_cast<uint64_t>(offsetFrames)
                                      ? std::min<uint64_t>(frames, offsetFrames - frame)
                                      : 0;
            const size_t wanted = frames - static_cast<size_t>(lead);
            const size_t got = voice->Take(voiceBlock.data(), wanted);
            for (size_t i = 0; i < got; ++i) {
                block[2 * (lead + i)] += voiceBlock[i];
                block[2 * (lead + i) + 1] += voiceBlock[i];
            }
            if (got < wanted) {
                if (auto error = voice->error()) return Error(*error);
                voiceDone = true;
                summary.voiceFrames = frame + lead + got;
                sounding = std::max(sounding, static_cast<size_t>(lead + got));
            } else {
                sounding = frames;
            }
        }
        if (sounding == 0) break;
        limiter.Process(block.data(), sounding, limited);
        if (!deliver()) return Error("the rendered audio could not be written");
        frame += sounding;
        if (request.progress && accompaniment)
            request.progress(std::min(
                0.99, 0.99 * frame /
                          static_cast<double>(std::max<uint64_t>(1, accompaniment->maxFrames()))));
    }
    limiter.Flush(limited);
    if (!deliver()) return Error("the rendered audio could not be written");
    summary.limiterMinGain = limiter.lowestGain();
    if (request.progress) request.progress(1.0);
    return summary;
}

Result<PerformanceAudio> RenderPerformance(const PerformanceRequest& request) {
    PerformanceAudio audio;
    auto summary = StreamPerformance(request, [&](const int16_t* interleaved, size_t frames) {
        audio.interleaved.insert(audio.interleaved.end(), interleaved, interleaved + 2 * frames);
        return true;
    });
    if (!summary) return summary.error();
    audio.voiceFrames = summary->voiceFrames;
    audio.accompanimentFrames = summary->accompanimentFrames;
    audio.limiterMinGain = summary->limiterMinGain;
    return audio;
}

}  // namespace tovi
