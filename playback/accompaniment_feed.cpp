#include "playback/accompaniment_feed.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/synth/audible_release.h"
#include "platform/synth/collection_set.h"
#include "platform/synth/synth_port.h"
#include "playback/accompaniment_segments.h"
#include "playback/spill_file.h"

namespace tovi {
namespace {

constexpr size_t kBlock = kAccompanimentBlockFrames;
constexpr size_t kBlockBytes = 2 * sizeof(float);  // per frame
// From the end of the last note struck before a stretch's warm frame to the
// stretch: the reverb's tail, which at the synthesiser's room size falls
// 60 dB in 0.9 s, to about the last bit of the output by then.
constexpr double kReverbTailSeconds = 1.0;
// The caller's thread also mixes, limits and writes the whole song, about
// what a helper spends warming up, so its own stretch is as long as theirs;
// shorter when it pulls the voice as well.
constexpr double kFirstStretchShare = 1.0;
constexpr double kFirstStretchShareWithVoice = 0.6;

bool IsSilent(const float* interleaved, size_t samples) {
    for (size_t i = 0; i < samples; ++i)
        if (std::fabs(interleaved[i]) > 1e-4f) return false;
    return true;
}

bool IsNoteMessage(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0x80 || kind == 0x90 || kind == 0xA0;
}

// Whether the score sets above 0 a controller that drives a chorus send.
bool ScoreOpensChorus(const std::vector<synth::FramedMessage>& messages,
                      const synth::CollectionSet& collections) {
    std::bitset<128> controllers = collections.chorusControllers();
    controllers.set(93);
    return std::any_of(messages.begin(), messages.end(), [&](const synth::FramedMessage& m) {
        return (m.status & 0xF0) == 0xB0 && controllers.test(m.data1 & 0x7F) && m.data2 > 0;
    });
}

// The programs, keys and velocities the score's notes play.
synth::NoteReach ReachOf(const std::vector<synth::FramedMessage>& messages) {
    synth::NoteReach reach;
    std::array<int, 16> program{};
    for (const synth::FramedMessage& m : messages) {
        const size_t channel = m.status & 0x0F;
        if ((m.status & 0xF0) == 0xC0) program[channel] = m.data1;
        if ((m.status & 0xF0) == 0x90 && m.data2 > 0)
            reach.Mark(program[channel], m.data1, m.data2);
    }
    return reach;
}

}  // namespace

// A synthesiser playing the score from some frame on.
struct AccompanimentFeed::Stretch {
    std::unique_ptr<synth::SynthPort> port;
    std::unique_ptr<synth::OfflineRenderer> renderer;
    uint64_t origin = 0;      // the whole render's frame at the renderer's frame 0
    uint64_t reverbFrom = 0;  // the renderer's frames where the reverb and the chorus
    uint64_t chorusFrom = 0;  // start running
    uint64_t position() const { return origin + renderer->positionFrames(); }
    // Past the last message the accompaniment ends with the first whole
    // block that is silent.
    bool FellSilent(const float* block, size_t frames, uint64_t lastEventFrame) const {
        return renderer->finished() && position() > lastEventFrame && frames == kBlock &&
               IsSilent(block, 2 * frames);
    }
};

namespace {

using Stretch = AccompanimentFeed::Stretch;

Result<std::unique_ptr<Stretch>> MakeStretch(
    const std::vector<synth::FramedMessage>& messages, const AccompanimentSegment& segment,
    const AccompanimentFeedOptions& options,
    const std::shared_ptr<const synth::CollectionSet>& collections, bool chorus,
    const std::array<double, 16>& channelCeilings) {
    synth::SynthOptions synthOptions;
    synthOptions.sampleRateHz = options.rateHz;
    synthOptions.gain = options.gain;
    // A stretch that plays no note into the chorus would only run it on
    // silence.
    synthOptions.chorus = chorus && segment.feedsChorus;
    synthOptions.letGoInaudible = true;
    synthOptions.channelCeilingDb = channelCeilings;
    auto port = synth::SynthPort::Create(synthOptions);
    if (!port) return port.error();
    if (auto loaded = (*port)->LoadCollections(collections); !loaded) return loaded.error();
    auto stretch = std::make_unique<Stretch>();
    stretch->port = std::move(port.value());
    stretch->origin = segment.warmFrame - segment.idleFrames;
    stretch->reverbFrom =
        segment.idleFrames - std::min(segment.reverbIdleFrames, segment.idleFrames);
    stretch->chorusFrom =
        segment.idleFrames - std::min(segment.chorusIdleFrames, segment.idleFrames);
    if (stretch->reverbFrom > 0) stretch->port->SetReverbRunning(false);
    if (stretch->chorusFrom > 0) stretch->port->SetChorusRunning(false);
    std::vector<synth::FramedMessage> local;
    local.reserve(messages.size());
    for (const synth::FramedMessage& m : messages) {
        if (m.frame >= segment.warmFrame) {
            local.push_back({m.frame - stretch->origin, m.status, m.data1, m.data2});
        } else if (!IsNoteMessage(m.status)) {
            // The channel's state as the warm frame finds it, with no note.
            local.push_back({0, m.status, m.data1, m.data2});
        }
    }
    stretch->renderer = std::make_unique<synth::OfflineRenderer>(*stretch->port, std::move(local));
    return stretch;
}

}  // namespace

// Renders one later stretch ahead into a scratch file.
class AccompanimentFeed::Helper {
  public:
    Helper(std::unique_ptr<Stretch> stretch, SpillFile spill, uint64_t start, uint64_t end,
           bool last, uint64_t lastEventFrame)
        : stretch_(std::move(stretch)),
          spill_(std::move(spill)),
          start_(start),
          end_(end),
          last_(last),
          lastEventFrame_(lastEventFrame),
          pending_(2 * kBlock) {
        written_ = start;
        thread_ = std::thread([this] { Run(); });
    }
    ~Helper() { Stop(); }

    uint64_t start() const { return start_; }
    bool last() const { return last_; }
    bool takenOver() const { return takenOver_; }
    Stretch& stretch() { return *stretch_; }

    // Waits until the frames [at, at + frames) are rendered and reads them.
    // Once the helper could not write its file, the block it was left
    // holding is handed over and the caller's thread carries on with the
    // stretch (takenOver()). False when the file cannot be read back.
    bool Read(uint64_t at, float* out, size_t frames, bool* ended) {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.wait(lock, [&] { return written_ >= at + frames || stopped_; });
        waiting_ = false;
        if (written_ >= at + frames) {
            *ended = endedAt_ && *endedAt_ == at + frames;
            lock.unlock();
            return spill_.ReadAt((at - start_) * kBlockBytes, out, frames * kBlockBytes);
        }
        lock.unlock();
        Stop();
        if (!failed_ || written_ != at || pendingFrames_ != frames) return false;
        std::copy_n(pending_.begin(), 2 * frames, out);
        *ended = pendingEnded_;
        takenOver_ = true;
        return true;
    }

  private:
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        if (thread_.joinable()) thread_.join();
    }

    bool cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    void Run() {
        synth::OfflineRenderer& renderer = *stretch_->renderer;
        // The silence that lines the synthesiser up, its effects switched on
        // where their modulation needs, then the warm-up.
        while (stretch_->position() < start_) {
            const uint64_t at = renderer.positionFrames();
            uint64_t until = start_ - stretch_->origin;
            for (auto [from, run] :
                 {std::pair{stretch_->reverbFrom, &synth::SynthPort::SetReverbRunning},
                  std::pair{stretch_->chorusFrom, &synth::SynthPort::SetChorusRunning}}) {
                if (from == 0) continue;
                if (at == from) (stretch_->port.get()->*run)(true);
                if (at < from) until = std::min(until, from);
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, until - at));
            renderer.RenderFloat(pending_.data(), n);
            if (cancelled()) return Finish();
        }
        for (uint64_t at = start_; at < end_;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, end_ - at));
            renderer.RenderFloat(pending_.data(), n);
            const uint64_t after = stretch_->position();
            const bool ended = last_ && stretch_->FellSilent(pending_.data(), n, lastEventFrame_);
            if (!spill_.WriteAt((at - start_) * kBlockBytes, pending_.data(), n * kBlockBytes)) {
                pendingFrames_ = n;
                pendingEnded_ = ended;
                failed_ = true;
                return Finish();
            }
            at = after;
            bool wake = false;
            {
                std::lock_guard lock(mutex_);
                written_ = at;
                if (ended || (last_ && at >= end_)) endedAt_ = at;
                if (cancelled_) break;
                // The reader mostly comes long after: waking it only when it
                // waits saves a system call a block.
                wake = waiting_;
            }
            if (wake) changed_.notify_all();
            if (ended) break;
        }
        Finish();
    }

    void Finish() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    std::unique_ptr<Stretch> stretch_;
    SpillFile spill_;
    uint64_t start_;
    uint64_t end_;  // the next stretch's start, or the longest release after the last message
    bool last_;
    uint64_t lastEventFrame_;
    std::vector<float> pending_;  // the block being rendered
    size_t pendingFrames_ = 0;    // set with failed_, before the thread ends
    bool pendingEnded_ = false;
    bool failed_ = false;
    bool takenOver_ = false;  // the caller's thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t written_ = 0;
    bool waiting_ = false;  // the reader waits on changed_
    std::optional<uint64_t> endedAt_;
    bool stopped_ = false;
    bool cancelled_ = false;
    std::thread thread_;
};

Result<std::unique_ptr<AccompanimentFeed>> AccompanimentFeed::Create(
    std::vector<synth::FramedMessage> messages, const AccompanimentFeedOptions& options) {
    std::stable_sort(messages.begin(), messages.end(),
                     [](const synth::FramedMessage& a, const synth::FramedMessage& b) {
                         return a.frame < b.frame;
                     });
    std::unique_ptr<AccompanimentFeed> feed(new AccompanimentFeed());
    feed->lastEventFrame_ = messages.empty() ? 0 : messages.back().frame;
    feed->maxFrames_ =
        feed->lastEventFrame_ + static_cast<uint64_t>(options.maxReleaseSeconds * options.rateHz);
    feed->done_ = feed->maxFrames_ == 0;
    // Parsed once for every synthesiser, and only what the notes reach.
    const synth::NoteReach reach = ReachOf(messages);
    auto collections = synth::CollectionSet::ReadFiles(options.instrumentFiles, &reach);
    if (!collections) return collections.error();
    // Whether any note can reach the chorus: a collection's own send, or a
    // send the score opens.
    const bool scoreOpensChorus = ScoreOpensChorus(messages, **collections);
    const bool chorus = (*collections)->SendsChorus() || scoreOpensChorus;

    SegmentPlanOptions plan;
    plan.rateHz = options.rateHz;
    plan.count = 1 + std::max(0, options.helpers);
    plan.chorusSpeedHz = chorus ? synth::kChorusSpeedHz : 0;
    // A controller that opens a chorus send makes any note a chorus note.
    if (!scoreOpensChorus)
        plan.sendsChorus = [&set = **collections](int program) { return set.SendsChorus(program); };
    plan.preRollFrames = static_cast<uint64_t>(kReverbTailSeconds * options.rateHz);
    // Each stretch's synthesiser lets a voice go once it can no longer be
    // heard, so a note rings out as far as that.
    const std::array<double, 16> ceilings = synth::ChannelCeilingsDb(messages);
    plan.ringFrames = [&set = **collections, &ceilings, rate = options.rateHz, gain = options.gain](
                          int channel, int program, int key, int velocity) {
        return static_cast<uint64_t>(std::ceil(
            set.AudibleRingSeconds(program, key, velocity, gain, ceilings[channel & 0x0F]) * rate));
    };
    plan.minSegmentFrames = static_cast<uint64_t>(options.minStretchSeconds * options.rateHz);
    plan.alignFrames = kBlock;
    plan.firstShare = options.callerPullsVoice ? kFirstStretchShareWithVoice : kFirstStretchShare;
    std::vector<AccompanimentSegment> segments =
        PlanAccompanimentSegments(messages, feed->lastEventFrame_, plan);
    // Every helper needs its scratch file; without them the first
    // synthesiser plays everything.
    std::vector<SpillFile> spills;
    for (size_t k = 1; k < segments.size(); ++k) {
        std::optional<SpillFile> spill = SpillFile::Create();
        if (!spill) break;
        spills.push_back(std::move(*spill));
    }
    if (spills.size() + 1 < segments.size()) segments.resize(1);

    auto first = MakeStretch(messages, segments[0], options, *collections, chorus, ceilings);
    if (!first) return first.error();
    feed->first_ = std::move(first.value());
    for (size_t k = 1; k < segments.size(); ++k) {
        auto stretch = MakeStretch(messages, segments[k], options, *collections, chorus, ceilings);
        if (!stretch) return stretch.error();
        const bool last = k + 1 == segments.size();
        const uint64_t end = last ? feed->maxFrames_ : segments[k + 1].startFrame;
        feed->helpers_.push_back(
            std::make_unique<Helper>(std::move(stretch.value()), std::move(spills[k - 1]),
                                     segments[k].startFrame, end, last, feed->lastEventFrame_));
    }
    return feed;
}

AccompanimentFeed::~AccompanimentFeed() = default;

size_t AccompanimentFeed::stretchCount() const {
    return 1 + helpers_.size();
}

size_t AccompanimentFeed::RenderInline(Stretch& stretch, float* interleaved, size_t frames) {
    stretch.renderer->RenderFloat(interleaved, frames);
    const bool last = current_ == helpers_.size();
    if (last && (stretch.position() >= maxFrames_ ||
                 stretch.FellSilent(interleaved, frames, lastEventFrame_)))
        done_ = true;
    return frames;
}

size_t AccompanimentFeed::Render(float* interleaved) {
    if (done_) return 0;
    while (current_ < helpers_.size() && position_ >= helpers_[current_]->start()) ++current_;
    const uint64_t end = current_ < helpers_.size() ? helpers_[current_]->start() : maxFrames_;
    const size_t frames = static_cast<size_t>(std::min<uint64_t>(kBlock, end - position_));
    if (current_ == 0) {
        RenderInline(*first_, interleaved, frames);
    } else if (Helper& helper = *helpers_[current_ - 1]; helper.takenOver()) {
        RenderInline(helper.stretch(), interleaved, frames);
    } else {
        bool ended = false;
        if (!helper.Read(position_, interleaved, frames, &ended)) {
            failed_ = true;
            done_ = true;
            return 0;
        }
        if (helper.last() && ended) done_ = true;
    }
    position_ += frames;
    if (position_ >= maxFrames_) done_ = true;
    return frames;
}

}  // namespace tovi
