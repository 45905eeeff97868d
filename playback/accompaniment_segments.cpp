#include "playback/accompaniment_segments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <optional>

namespace tovi {
namespace {

// FluidSynth renders in blocks of 64 frames, and its reverb moves each delay
// line's read point with a 1 Hz sine updated every 50 frames.
constexpr uint64_t kBlockGridFrames = 64;
constexpr uint64_t kModulationStepFrames = 50;

// For the notes in the order they were struck, the latest frame at which
// any of them, or one struck before it, has died away: let go (a pedal
// holding a key lets go of it when it rises) and rung out. A note never
// let go holds to the end.
struct NoteSpans {
    std::vector<uint64_t> struck;    // frames, non-decreasing
    std::vector<uint64_t> released;  // the latest end of notes 0..i
    std::vector<uint64_t> chorus;    // frames struck by notes that feed the chorus
};

NoteSpans SpansOf(const std::vector<FramedMessage>& messages,
                  const std::function<uint64_t(int, int, int, int)>& ringFrames,
                  const std::function<bool(int)>& sendsChorus) {
    std::vector<uint64_t> chorus;
    struct Open {
        size_t note = 0;
        bool held = false;
        uint64_t ring = 0;
    };
    std::array<uint8_t, 16> program{};
    std::array<std::array<Open, 128>, 16> keys{};
    std::array<bool, 16> pedal{};
    std::array<std::vector<std::pair<size_t, uint64_t>>, 16> underPedal;
    std::vector<uint64_t> struck;
    std::vector<uint64_t> released;
    auto let_go = [&](size_t channel, size_t key, uint64_t frame) {
        Open& open = keys[channel][key];
        if (!open.held) return;
        open.held = false;
        if (pedal[channel])
            underPedal[channel].emplace_back(open.note, open.ring);
        else
            released[open.note] = frame + open.ring;
    };
    for (const FramedMessage& m : messages) {
        const size_t channel = m.status & 0x0F;
        const size_t key = m.data1 & 0x7F;
        switch (m.status & 0xF0) {
            case 0x90:
                if (m.data2 > 0) {
                    // Striking a key again lets its earlier note go.
                    let_go(channel, key, m.frame);
                    keys[channel][key] = {
                        struck.size(), true,
                        ringFrames ? ringFrames(static_cast<int>(channel), program[channel],
                                                static_cast<int>(key), m.data2 & 0x7F)
                                   : 0};
                    struck.push_back(m.frame);
                    if (!sendsChorus || sendsChorus(program[channel])) chorus.push_back(m.frame);
                    released.push_back(UINT64_MAX);
                    break;
                }
                [[fallthrough]];
            case 0x80:
                let_go(channel, key, m.frame);
                break;
            case 0xC0:
                program[channel] = m.data1 & 0x7F;
                break;
            case 0xB0:
                if (m.data1 == 64 || m.data1 == 66) {
                    pedal[channel] = m.data2 >= 64;
                    if (!pedal[channel]) {
                        for (const auto& [note, ring] : underPedal[channel])
                            released[note] = m.frame + ring;
                        underPedal[channel].clear();
                    }
                } else if (m.data1 == 120 || m.data1 == 123) {
                    for (size_t k = 0; k < 128; ++k) let_go(channel, k, m.frame);
                }
                break;
            default:
                break;
        }
    }
    for (size_t i = 1; i < released.size(); ++i)
        released[i] = std::max(released[i], released[i - 1]);
    return {std::move(struck), std::move(released), std::move(chorus)};
}

// The latest end of the notes struck before `frame`; 0 when none was.
uint64_t ReleasedBefore(const NoteSpans& spans, uint64_t frame) {
    const auto it = std::lower_bound(spans.struck.begin(), spans.struck.end(), frame);
    if (it == spans.struck.begin()) return 0;
    return spans.released[static_cast<size_t>(it - spans.struck.begin()) - 1];
}

// What a frame of silence costs against a frame of warm-up, and what the
// reverb and the chorus add to it where they run; a frame by which a cut
// strays, which unbalances the stretches.
constexpr double kSilenceCost = 0.01;
constexpr double kReverbCost = 0.1;
constexpr double kChorusCost = 0.04;
constexpr double kStrayCost = 0.5;

uint64_t AlignUp(uint64_t frame, uint64_t align) {
    return align == 0 ? frame : (frame + align - 1) / align * align;
}

}  // namespace

uint64_t SynthPhasePeriodFrames(int rateHz) {
    const auto rate = static_cast<uint64_t>(rateHz);
    return std::lcm(std::lcm(kBlockGridFrames, kModulationStepFrames), rate);
}

uint64_t ChorusPhasePeriodFrames(int rateHz, double chorusSpeedHz) {
    if (chorusSpeedHz <= 0) return 0;
    const double frames = rateHz / chorusSpeedHz;
    const auto whole = static_cast<uint64_t>(std::llround(frames));
    // FluidSynth keeps the rate in single precision: 0.3 Hz is 0.006 frames
    // off a whole period, far below what the modulation shows.
    if (whole == 0 || std::fabs(frames - static_cast<double>(whole)) > 0.01) return 0;
    return std::lcm(kBlockGridFrames, whole);
}

std::vector<AccompanimentSegment> PlanAccompanimentSegments(
    const std::vector<FramedMessage>& messages, uint64_t endFrame,
    const SegmentPlanOptions& options) {
    // The first stretch keeps the chorus wherever there is one: it is what
    // a single synthesiser plays.
    std::vector<AccompanimentSegment> plan{AccompanimentSegment{}};
    plan[0].feedsChorus = options.chorusSpeedHz > 0;
    const int count = std::max(1, options.count);
    if (count == 1 || endFrame == 0) return plan;
    const NoteSpans spans = SpansOf(messages, options.ringFrames, options.sendsChorus);
    // A stretch whose synthesiser plays a note into the chorus must line the
    // chorus up as well; without one, the chorus stays silent there.
    const uint64_t period = SynthPhasePeriodFrames(options.rateHz);
    const uint64_t chorusPeriod = ChorusPhasePeriodFrames(options.rateHz, options.chorusSpeedHz);
    if (options.chorusSpeedHz > 0 && chorusPeriod == 0) return plan;
    // What a stretch starting at `warm` renders first: the reverb running
    // for the part of a period its modulation needs to line up, the chorus
    // the same for its own period where the stretch feeds it, and silence
    // with neither before them.
    struct Idle {
        uint64_t frames = 0, reverb = 0, chorus = 0;
    };
    auto idle = [&](uint64_t warm, bool chorus) {
        Idle i;
        i.reverb = warm % period;
        i.chorus = chorus ? warm % chorusPeriod : 0;
        i.frames = std::max(i.reverb, i.chorus);
        return i;
    };
    const uint64_t align = std::max<uint64_t>(1, options.alignFrames);
    const double share = std::max(0.05, options.firstShare);
    const double unit = static_cast<double>(endFrame) / (share + (count - 1));
    // How far back from a cut to look for a warm frame: beyond this the
    // notes overlap so much that the warm-up would cost more than it saves.
    const auto reach = static_cast<uint64_t>(unit / 2);
    for (int k = 1; k < count; ++k) {
        const auto ideal = static_cast<uint64_t>(unit * (share + (k - 1)));
        // How far the stretch may reach: past the next cut's latest place.
        const uint64_t horizon =
            k + 1 < count ? static_cast<uint64_t>(unit * (share + k)) + reach : UINT64_MAX;
        if (ideal <= options.preRollFrames) continue;
        // The warm frame that costs least: the warm-up itself, the silence
        // before it and how far the cut strays from where it was wanted.
        std::optional<AccompanimentSegment> found;
        double best = 0;
        // Warm frames from half a stretch before the cut to a quarter after.
        const uint64_t latest = std::min(ideal - options.preRollFrames + reach / 2, endFrame) /
                                kBlockGridFrames * kBlockGridFrames;
        const uint64_t earliest = latest > 3 * reach / 2 ? latest - 3 * reach / 2 : 0;
        for (uint64_t warm = latest; warm >= earliest && warm > 0; warm -= kBlockGridFrames) {
            const uint64_t died = ReleasedBefore(spans, warm);
            if (died == UINT64_MAX) continue;
            const uint64_t start = AlignUp(std::max(warm, died) + options.preRollFrames, align);
            const double stray = start > ideal ? static_cast<double>(start - ideal)
                                               : static_cast<double>(ideal - start);
            const auto chorus = std::lower_bound(spans.chorus.begin(), spans.chorus.end(), warm);
            const Idle silence =
                idle(warm, chorusPeriod > 0 && chorus != spans.chorus.end() && *chorus < horizon);
            const double cost = static_cast<double>(start - warm) +
                                kSilenceCost * static_cast<double>(silence.frames) +
                                kReverbCost * static_cast<double>(silence.reverb) +
                                kChorusCost * static_cast<double>(silence.chorus) +
                                kStrayCost * stray;
            if (!found || cost < best) {
                found = AccompanimentSegment{start, warm, silence.frames, silence.reverb,
                                             silence.chorus};
                best = cost;
            }
        }
        if (!found || found->startFrame >= endFrame ||
            found->startFrame < plan.back().startFrame + options.minSegmentFrames ||
            endFrame - found->startFrame < options.minSegmentFrames)
            continue;
        plan.push_back(*found);
    }
    // Whether each stretch feeds the chorus, over what it turned out to play:
    // a later cut may have landed past the reach looked at above, and then
    // the chorus must line up after all.
    for (size_t k = 1; k < plan.size(); ++k) {
        const uint64_t end = k + 1 < plan.size() ? plan[k + 1].startFrame : UINT64_MAX;
        const auto chorus =
            std::lower_bound(spans.chorus.begin(), spans.chorus.end(), plan[k].warmFrame);
        plan[k].feedsChorus = chorusPeriod > 0 && chorus != spans.chorus.end() && *chorus < end;
        const Idle silence = idle(plan[k].warmFrame, plan[k].feedsChorus);
        plan[k].idleFrames = silence.frames;
        plan[k].reverbIdleFrames = silence.reverb;
        plan[k].chorusIdleFrames = silence.chorus;
    }
    return plan;
}

}  // namespace tovi
