#include "playback/performance_render.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <thread>

#include "midi/midi_data.h"
#include "platform/synth/offline_render.h"
#include "platform/synth/synth_port.h"
#include "playback/accompaniment_schedule.h"
#include "voice/audio_data_source.h"

namespace tovi {
namespace {

constexpr size_t kBlockFrames = 4096;

struct VoiceResult {
    std::vector<float> samples;  // mono, at the source's rate, then at the output rate
    int rateHz = 16000;
    bool ok = true;
    std::string error;
};

void PullVoice(AudioDataSource& voice, VoiceResult& out) {
    out.rateHz = static_cast<int>(voice.GetFormat().samplesPerSec);
    if (!voice.Rewind()) {
        out.ok = false;
        out.error = "the song has no verse to sing";
        return;
    }
    std::vector<uint8_t> buffer(16000);
    for (;;) {
        uint32_t written = 0;
        if (!voice.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &written)) {
            out.ok = false;
            out.error = "the voice engine failed while rendering";
            return;
        }
        const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
        for (uint32_t i = 0; i < written / 2; ++i) out.samples.push_back(s[i] / 32768.0f);
        if (written == 0) break;
    }
}

std::vector<float> Resample(const std::vector<float>& mono, int fromHz, int toHz) {
    if (mono.empty()) return {};
    const double ratio = static_cast<double>(toHz) / fromHz;
    std::vector<float> out(static_cast<size_t>(std::ceil(mono.size() * ratio)) + 16);
    size_t produced = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    if (soxr_oneshot(fromHz, toHz, 1, mono.data(), mono.size(), nullptr, out.data(), out.size(),
                     &produced, &io, &quality, nullptr) != nullptr)
        return {};
    out.resize(produced);
    return out;
}

bool TailIsSilent(const std::vector<float>& interleaved, size_t fromSample) {
    for (size_t i = fromSample; i < interleaved.size(); ++i)
        if (std::fabs(interleaved[i]) > 1e-4f) return false;
    return true;
}

}  // namespace

// Renders the accompaniment into `mix` (interleaved stereo at the output
// rate). FluidSynth spreads the voices over `synthCores` threads itself.
static audio::Status RenderAccompaniment(const std::vector<ScheduledMessage>& schedule,
                                         const PerformanceRequest& request,
                                         uint64_t& lastEventFrame, std::vector<float>& mix) {
    synth::SynthOptions options;
    options.sampleRateHz = kPerformanceRateHz;
    options.cpuCores = std::max(1, request.synthCores);
    options.gain = 0.35f;  // sits the accompaniment about 6 dB under the voice
    auto port = synth::SynthPort::Create(options);
    if (!port) return port.error();
    if (auto loaded = (*port)->LoadCollectionFiles(request.instrumentFiles); !loaded)
        return loaded.error();

    std::vector<synth::TimedMessage> messages;
    messages.reserve(schedule.size());
    uint64_t lastDueUs = 0;
    for (const ScheduledMessage& m : schedule) {
        const auto dueUs = static_cast<uint64_t>(std::max<int64_t>(0, m.dueUs));
        messages.push_back({dueUs, m.status, m.data1, m.data2});
        lastDueUs = std::max(lastDueUs, dueUs);
    }
    synth::OfflineRenderer renderer(**port, std::move(messages));
    lastEventFrame = renderer.DueFrame(lastDueUs);
    const uint64_t maxFrames =
        lastEventFrame + static_cast<uint64_t>(request.maxReleaseSeconds * kPerformanceRateHz);
    mix.reserve(static_cast<size_t>(maxFrames) * 2);
    std::vector<float> block(kBlockFrames * 2);
    while (renderer.positionFrames() < maxFrames) {
        const size_t frames = static_cast<size_t>(
            std::min<uint64_t>(kBlockFrames, maxFrames - renderer.positionFrames()));
        renderer.RenderFloat(block.data(), frames);
        mix.insert(mix.end(), block.begin(), block.begin() + frames * 2);
        if (request.progress)
            request.progress(0.9 * renderer.positionFrames() / static_cast<double>(maxFrames));
        // Past the last event, stop once a whole block has been silent.
        if (renderer.finished() && renderer.positionFrames() > lastEventFrame &&
            frames == kBlockFrames && TailIsSilent(block, 0))
            break;
    }
    return {};
}

float LimitPeaks(std::vector<float>& interleaved, int sampleRateHz, float ceiling) {
    const size_t frames = interleaved.size() / 2;
    if (frames == 0) return 1.0f;
    // Gain each frame needs on its own.
    std::vector<float> needed(frames);
    for (size_t f = 0; f < frames; ++f) {
        const float peak = std::max(std::fabs(interleaved[2 * f]), std::fabs(interleaved[2 * f + 1]));
        needed[f] = peak > ceiling ? ceiling / peak : 1.0f;
    }
    // The minimum over a short look-ahead window (sliding minimum), so the
    // gain is already down when a peak arrives.
    const size_t lookAhead = static_cast<size_t>(sampleRateHz * 0.002);
    std::vector<float> target(frames);
    std::deque<size_t> window;
    for (size_t f = 0, next = 0; f < frames; ++f) {
        while (next < frames && next <= f + lookAhead) {
            while (!window.empty() && needed[window.back()] >= needed[next]) window.pop_back();
            window.push_back(next++);
        }
        while (window.front() < f) window.pop_front();
        target[f] = needed[window.front()];
    }
    // Release back toward unity over about 100 ms.
    const float release = 1.0f - std::exp(-1.0f / (0.1f * sampleRateHz));
    float gain = 1.0f;
    float lowest = 1.0f;
    for (size_t f = 0; f < frames; ++f) {
        gain = target[f] < gain ? target[f] : gain + (target[f] - gain) * release;
        lowest = std::min(lowest, gain);
        interleaved[2 * f] *= gain;
        interleaved[2 * f + 1] *= gain;
    }
    return lowest;
}

audio::Result<PerformanceAudio> RenderPerformance(const PerformanceRequest& request) {
    VoiceResult voice;
    std::thread voiceThread;
    // The voice is pulled and resampled while the synthesiser renders.
    if (request.voice) {
        voiceThread = std::thread([&] {
            PullVoice(*request.voice, voice);
            if (!voice.ok || voice.samples.empty()) return;
            std::vector<float> resampled = Resample(voice.samples, voice.rateHz, kPerformanceRateHz);
            if (resampled.empty()) {
                voice.ok = false;
                voice.error = "the voice could not be resampled";
                return;
            }
            voice.samples = std::move(resampled);
            voice.rateHz = kPerformanceRateHz;
        });
    }
    auto joinVoice = [&] {
        if (voiceThread.joinable()) voiceThread.join();
    };

    PerformanceAudio result;
    std::vector<float> mix;
    if (request.accompaniment) {
        auto schedule = ScheduleAccompaniment(*request.accompaniment);
        if (!schedule) {
            joinVoice();
            return audio::Error("the accompaniment score cannot be played",
                                "no first track or no usable division");
        }
        auto rendered = RenderAccompaniment(*schedule, request, result.accompanimentFrames, mix);
        if (!rendered) {
            joinVoice();
            return rendered.error();
        }
    }

    joinVoice();
    if (!voice.ok) return audio::Error(voice.error);
    if (request.voice) {
        const std::vector<float>& resampled = voice.samples;
        const int64_t offsetFrames =
            static_cast<int64_t>(request.avOffsetMs) * kPerformanceRateHz / 1000;
        const int64_t endFrame = offsetFrames + static_cast<int64_t>(resampled.size());
        result.voiceFrames = static_cast<uint64_t>(std::max<int64_t>(0, endFrame));
        if (mix.size() < result.voiceFrames * 2) mix.resize(result.voiceFrames * 2, 0.0f);
        for (size_t i = 0; i < resampled.size(); ++i) {
            const int64_t frame = offsetFrames + static_cast<int64_t>(i);
            if (frame < 0) continue;
            mix[2 * frame] += resampled[i];
            mix[2 * frame + 1] += resampled[i];
        }
    }
    result.limiterMinGain = LimitPeaks(mix, kPerformanceRateHz);
    result.interleaved.resize(mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        result.interleaved[i] =
            static_cast<int16_t>(std::lrint(std::clamp(mix[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f));
    if (request.progress) request.progress(1.0);
    return result;
}

}  // namespace tovi
