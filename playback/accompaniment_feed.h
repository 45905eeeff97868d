// The accompaniment of an offline render, block by block, in order.
//
// With helpers, the score is cut where accompaniment_segments.h allows and
// each later stretch is rendered ahead by a synthesiser of its own on a
// thread of its own, into a scratch file (spill_file.h) that this feed reads
// back when the mix reaches it; the first stretch is rendered on the
// caller's thread as the mix asks for it. The blocks are the samples one
// synthesiser gives playing the whole score. A helper that cannot write its
// scratch file stops where it is and the caller's thread plays the rest of
// its stretch on the helper's synthesiser.
//
// Threads: one caller; the helpers are started by Create and stopped by the
// destructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/synth/offline_render.h"

namespace tovi {

// Blocks are this long, except where the accompaniment ends.
inline constexpr size_t kAccompanimentBlockFrames = 4096;

struct AccompanimentFeedOptions {
    int rateHz = 44100;
    double gain = 1.0;
    std::vector<std::string> instrumentFiles;
    // The synthesiser keeps sounding after its last message until a whole
    // block is silent, at most this long.
    double maxReleaseSeconds = 4.0;
    int helpers = 0;  // threads rendering later stretches ahead
    // The caller's thread also pulls the voice, so its stretch is shorter.
    bool callerPullsVoice = false;
    // No stretch is shorter than this; shorter scores are not cut.
    double minStretchSeconds = 10.0;
};

class AccompanimentFeed {
  public:
    // `messages` in the order they are sent, with their due frames.
    static Result<std::unique_ptr<AccompanimentFeed>> Create(
        std::vector<synth::FramedMessage> messages, const AccompanimentFeedOptions& options);
    ~AccompanimentFeed();
    AccompanimentFeed(const AccompanimentFeed&) = delete;
    AccompanimentFeed& operator=(const AccompanimentFeed&) = delete;

    // Renders the next block into `interleaved` (room for
    // kAccompanimentBlockFrames stereo frames); returns its frames.
    size_t Render(float* interleaved);
    bool done() const { return done_; }
    uint64_t lastEventFrame() const { return lastEventFrame_; }
    uint64_t maxFrames() const { return maxFrames_; }
    // True once a helper's scratch file could not be read back: the
    // accompaniment then ends where it was.
    bool failed() const { return failed_; }
    // Stretches the score was cut into (1: not cut).
    size_t stretchCount() const;

    struct Stretch;
    class Helper;

  private:
    AccompanimentFeed() = default;
    size_t RenderInline(Stretch& stretch, float* interleaved, size_t frames);

    std::unique_ptr<Stretch> first_;
    std::vector<std::unique_ptr<Helper>> helpers_;
    size_t current_ = 0;  // 0: the first stretch; k: helpers_[k - 1]
    uint64_t position_ = 0;
    uint64_t lastEventFrame_ = 0;
    uint64_t maxFrames_ = 0;
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace tovi
