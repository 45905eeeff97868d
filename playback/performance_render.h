// The whole performance offline, as the listener hears it in playback: the
// accompaniment through the synthesiser with every event applied at its due
// time on the voice stream's clock, the voice stream resampled from its own
// rate, both mixed to 44100 Hz stereo 16-bit through a limiter.
//
// The render streams: accompaniment, voice and mix run block by block into
// the caller's sink, so memory does not grow with the song. The voice is
// pulled and resampled on a thread of its own while the synthesiser renders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/synth/synth_port.h"

namespace tovi {

class AudioDataSource;
class CMIDIData;

inline constexpr int kPerformanceRateHz = 44100;
// The limiter's sample-peak ceiling, -1.5 dBFS: the peaks between samples
// stay at or below -1 dBTP.
inline constexpr float kPerformanceCeiling = 0.841f;

struct PerformanceRequest {
    const CMIDIData* accompaniment = nullptr;  // null: no accompaniment
    std::vector<std::string> instrumentFiles;  // scrambled collection files, in order
    AudioDataSource* voice = nullptr;          // null: no voice
    // Positive values delay the voice against the accompaniment, for sound
    // systems whose two streams differ in latency.
    int avOffsetMs = 0;
    // Threads the render may keep busy at once: from two on, later stretches
    // of the accompaniment render ahead on synthesisers of their own (at most
    // three more), and from four on the voice is pulled on a thread of its
    // own (with one helper fewer).
    int threads = 1;
    // No stretch of the accompaniment is shorter than this.
    double minStretchSeconds = 10.0;
    // The synthesiser's gain: synth::AccompanimentGain of the song, as live
    // playback uses it, so the two sound the same; both correct it by the
    // arrangement's loudness (accompaniment_gain.h).
    double accompanimentGain = synth::kAccompanimentGain;
    // The synthesiser keeps sounding after its last event until it falls
    // silent, at most this long.
    double maxReleaseSeconds = 4.0;
    std::function<void(double)> progress;  // 0..1, from the rendering thread
};

struct PerformanceSummary {
    uint64_t frames = 0;               // frames given to the sink
    uint64_t voiceFrames = 0;          // frames the voice occupies (offset included)
    uint64_t accompanimentFrames = 0;  // frames up to the last event, before the release
    float limiterMinGain = 1.0f;       // 1: the limiter never had to act
};

// Receives the finished performance in order, interleaved stereo; false
// stops the render with an error (e.g. the disk is full).
using PerformanceSink = std::function<bool(const int16_t* interleaved, size_t frames)>;

Result<PerformanceSummary> StreamPerformance(const PerformanceRequest& request,
                                             const PerformanceSink& sink);

struct PerformanceAudio {
    std::vector<int16_t> interleaved;  // stereo
    uint64_t voiceFrames = 0;
    uint64_t accompanimentFrames = 0;
    float limiterMinGain = 1.0f;
};

// The same, collected in memory: for short pieces and tests.
Result<PerformanceAudio> RenderPerformance(const PerformanceRequest& request);

}  // namespace tovi
