/*
 * Parses a list of collection files into one set and boils its regions down to the figures a
 * render plans with: release tails by program and key, chorus use and sample bytes. ReadFiles
 * trims each DLS collection to the reach, if one is given, and calls Summarise only when no file
 * failed. Summarise keeps raw pointers into the parsed collections, so those must not change
 * afterwards. AudibleRingSeconds follows these pointers for a single note and caps its answer with
 * the table Summarise filled.
 */
#include "platform/synth/collection_set.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>

#include "platform/synth/audible_release.h"
#include "platform/synth/dls_reader.h"
#include "platform/synth/dls_sfont.h"
#include "platform/synth/inaudible_voices.h"
#include "platform/synth/synth_port.h"

namespace tovi::synth {
namespace {

constexpr int kChorusLevelController = 93;

// How long a region's wave lasts when played once through at the slowest
// pitch its notes reach: a wave that does not loop ends there, whatever its
// release. The wheel and vibrato may lower it a little further.
constexpr double kPitchMarginCents = 300;

// The pitch distance from the root key stretches the wave's length. With root 60, key 48 and 100
// cents a key, cents is -1200 - 300 = -1500, so the wave lasts 2^1.25, about 2.4 times as long.
// Keys that would play it faster get the unstretched length, which errs on the long side. A root
// key of -1 stands for no override, and the wave's own unity note is used then.
double OnceThroughSeconds(const DlsPlayRegion& region, const DlsPlayWave& wave, int key) {
    const double root = region.gens.Or(GEN_OVERRIDEROOTKEY, -1) >= 0
                            ? region.gens.Or(GEN_OVERRIDEROOTKEY, -1)
                            : static_cast<double>(wave.unityNote);
    const double cents = (key - root) * region.gens.Or(GEN_SCALETUNE, 100) +
                         100 * region.gens.Or(GEN_COARSETUNE, 0) + region.gens.Or(GEN_FINETUNE, 0) -
                         kPitchMarginCents;
    const double seconds = static_cast<double>(wave.frameCount) / std::max(1u, wave.sampleRate);
    return cents < 0 ? seconds * std::exp2(-cents / 1200) : seconds;
}

// Both ends are included and cut to 0..127. A low end above the high end gives an empty set, which
// no note can match.
std::bitset<128> Range(int low, int high) {
    std::bitset<128> range;
    for (int i = std::max(low, 0); i <= std::min(high, 127); ++i) range.set(static_cast<size_t>(i));
    return range;
}

// Controllers a FluidSynth channel starts with at a value other than 0:
// volume, pan, expression (both halves), the sound controllers, and the
// null (N)RPN selection.
bool StartsAtZero(int controller) {
    return !(controller == 7 || controller == 10 || controller == 11 || controller == 43 ||
             (controller >= 70 && controller <= 79) || (controller >= 98 && controller <= 101));
}

// A modulator source that is 0 while its controller is: a controller that
// starts at 0, mapped unipolar and positive (every curve then starts at 0).
std::optional<int> GatingController(int source, int flags) {
    // A bipolar source at controller value 0 gives -1 and a negative one gives 1, so neither holds
    // its modulator at 0.
    if ((flags & FLUID_MOD_CC) == 0 || (flags & (FLUID_MOD_BIPOLAR | FLUID_MOD_NEGATIVE)) != 0)
        return std::nullopt;
    if (!StartsAtZero(source)) return std::nullopt;
    return source;
}

// Keeps on each instrument the regions a note of the reach can start, and
// none on an instrument that never plays: one the port's program table
// passes over, or whose program a later collection plays (`claimed`).
void KeepReached(DlsPlayCollection& collection, const NoteReach& reach,
                 const std::bitset<128>& claimed) {
    const std::array<int, 128> played = PlayedInstruments(collection);
    for (size_t i = 0; i < collection.instruments.size(); ++i) {
        DlsPlayInstrument& instrument = collection.instruments[i];
        const int program = static_cast<int>(instrument.program & 0x7F);
        std::vector<DlsPlayRegion>& regions = instrument.regions;
        if (claimed.test(static_cast<size_t>(program)) ||
            played[static_cast<size_t>(program)] != static_cast<int>(i)) {
            // Swapping with an empty vector frees the storage too, which clear() would keep. The
            // instrument itself stays in the list, so the indices in `played` remain right for the
            // rest of the loop.
            std::vector<DlsPlayRegion>().swap(regions);
            continue;
        }
        std::erase_if(regions, [&](const DlsPlayRegion& r) {
            return !reach.Reaches(program, r.keyLow, r.keyHigh, r.velLow, r.velHigh);
        });
    }
}

}  // namespace

void NoteReach::Mark(int program, int key, int velocity) {
    keys[static_cast<size_t>(program & 0x7F)].set(static_cast<size_t>(key & 0x7F));
    velocities[static_cast<size_t>(program & 0x7F)].set(static_cast<size_t>(velocity & 0x7F));
}

// Keys and velocities are tested apart. After notes of key 40 at velocity 100 and key 80 at
// velocity 20, a region for key 40 at velocity 20 counts as reached as well.
bool NoteReach::Reaches(int program, int keyLow, int keyHigh, int velocityLow,
                        int velocityHigh) const {
    const size_t p = static_cast<size_t>(program & 0x7F);
    return (keys[p] & Range(keyLow, keyHigh)).any() &&
           (velocities[p] & Range(velocityLow, velocityHigh)).any();
}

Result<std::shared_ptr<const CollectionSet>> CollectionSet::ReadFiles(
    const std::vector<std::string>& scrambledPaths, const NoteReach* reach) {
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<CollectionSet> set(new CollectionSet());
    set->collections_.resize(scrambledPaths.size());
    // Read last to first, so that what a later collection plays is known when
    // an earlier one is read and its waves for those programs are never
    // decoded. The error is the first file's in load order that fails, as a
    // port's: past a failure the earlier files are only checked.
    std::optional<Error> firstFailure;
    std::bitset<128> claimed;
    for (size_t i = scrambledPaths.size(); i-- > 0;) {
        const std::string& path = scrambledPaths[i];
        Collection& collection = set->collections_[i];
        collection.name = path;
        Result<CollectionFileBytes> file = ReadCollectionFile(path);
        if (!file) {
            // An earlier file's failure overwrites a later one's. As the loop runs backwards, the
            // error left at the end belongs to the first failing file in load order.
            firstFailure = file.error();
            continue;
        }
        const std::span<const uint8_t> bytes = file->bytes();
        const std::optional<CollectionKind> kind = DetectCollectionKind(bytes);
        if (!kind) {
            firstFailure = CollectionLoadFailed(path, "not a DLS or SoundFont 2 collection");
            continue;
        }
        if (*kind == CollectionKind::kSoundFont2) {
            if (!firstFailure) collection.soundFont = std::move(file.value());
            continue;
        }
        Result<DlsPlayCollection> parsed = ReadDls(bytes);
        if (!parsed) {
            firstFailure = CollectionLoadFailed(path, parsed.error().message);
            continue;
        }
        if (firstFailure) continue;
        // Gathered before KeepReached but added to `claimed` only after it: otherwise the
        // collection would find its own programs claimed and lose all its regions.
        std::bitset<128> programs;
        for (const DlsPlayInstrument& instrument : parsed->instruments)
            programs.set(instrument.program & 0x7F);
        if (reach != nullptr) KeepReached(parsed.value(), *reach, claimed);
        claimed |= programs;
        // The waves' data offsets count from the start of `bytes`, whose pages are unmapped when
        // `file` goes out of scope at the end of this pass.
        collection.dls = MakePlayableDls(std::move(parsed.value()), bytes);
    }
    if (firstFailure) return *firstFailure;
    set->Summarise();
    return std::shared_ptr<const CollectionSet>(std::move(set));
}

// Needs each collection to hold either a SoundFont or a parsed DLS collection, as ReadFiles leaves
// them when nothing failed.
void CollectionSet::Summarise() {
    chorusControllers_.set(kChorusLevelController);
    for (const Collection& collection : collections_) {
        if (collection.soundFont) {
            sampleBytes_ += collection.soundFont->bytes().size();
            longestReleaseSeconds_ = ReleaseSeconds(kLongestReleaseTimecents);
            // Overwrites what earlier collections put in the table. Later DLS collections can only
            // raise a value, since they go through max.
            for (auto& keys : ringSeconds_) keys.fill(static_cast<float>(longestReleaseSeconds_));
            sendsChorus_ = true;
            chorusPrograms_.set();
            soundFont_ = true;
            continue;
        }
        sampleBytes_ += collection.dls->sampleBytes();
        for (const DlsPlayInstrument& instrument : collection.dls->collection.instruments) {
            for (const DlsPlayRegion& region : instrument.regions) {
                const VoiceGens& gens = region.gens;
                // A fixed send above 0 is enough by itself. Otherwise the modulators below decide.
                bool chorus = gens.set.test(GEN_CHORUSSEND) && gens.value[GEN_CHORUSSEND] > 0;
                for (const VoiceMod& mod : region.mods) {
                    if (mod.destination != GEN_CHORUSSEND || mod.amount == 0) continue;
                    const std::optional<int> first = GatingController(mod.source1, mod.flags1);
                    const std::optional<int> second = GatingController(mod.source2, mod.flags2);
                    if (first) chorusControllers_.set(static_cast<size_t>(*first));
                    if (second) chorusControllers_.set(static_cast<size_t>(*second));
                    // A modulator multiplies its two sources, so one source held at 0 silences it.
                    // Both gating controllers are still recorded, which makes the caller's check
                    // stricter than it need be but never too lax. With no gating source the send
                    // may be open from the start.
                    if (!first && !second) chorus = true;
                }
                if (chorus) {
                    sendsChorus_ = true;
                    chorusPrograms_.set(instrument.program & 0x7F);
                }
                // The qualifier is needed: inside the class the plain name finds the member
                // function, which takes no region.
                const double releaseSeconds = synth::LongestReleaseSeconds(region);
                // Sample mode 0 means no loop. The index test guards the lookups of the wave
                // below.
                const bool once = static_cast<int>(gens.Or(GEN_SAMPLEMODE, 0)) == 0 &&
                                  region.wave < collection.dls->collection.waves.size();
                // The pointers lead into the collection that `collection.dls` shares ownership of,
                // so they stay valid as long as the set.
                if (region.wave < collection.dls->wavePeak.size())
                    programRegions_[instrument.program & 0x7F].push_back(
                        {&region, collection.dls->wavePeak[region.wave],
                         once ? &collection.dls->collection.waves[region.wave] : nullptr});
                // Only a wave that plays once makes the value differ by key: the lower the key,
                // the longer it runs, up to the release time. Where regions overlap on a key, the
                // longest one counts.
                for (int key = region.keyLow; key <= region.keyHigh; ++key) {
                    const double sounding =
                        once ? std::min(
                                   releaseSeconds,
                                   OnceThroughSeconds(
                                       region, collection.dls->collection.waves[region.wave], key))
                             : releaseSeconds;
                    longestReleaseSeconds_ = std::max(longestReleaseSeconds_, sounding);
                    float& ring = ringSeconds_[instrument.program & 0x7F][static_cast<size_t>(key)];
                    ring = std::max(ring, static_cast<float>(sounding));
                }
            }
        }
    }
}

// A note can start several regions at once, so the longest of the matching ones decides. It is 0
// when no region matches the key and velocity.
double CollectionSet::AudibleRingSeconds(int program, int key, int velocity, double gain,
                                         double channelDb) const {
    if (soundFont_) return longestReleaseSeconds_;
    double ring = 0;
    for (const KeptRegion& kept : programRegions_[static_cast<size_t>(program & 0x7F)]) {
        const DlsPlayRegion& region = *kept.region;
        if (key < region.keyLow || key > region.keyHigh || velocity < region.velLow ||
            velocity > region.velHigh)
            continue;
        // The latency is added before the once-through cap, so a wave that has run out is not
        // counted as sounding any longer because of it.
        double audible = AudibleReleaseSeconds(region, kept.wavePeak, velocity, gain, channelDb) +
                         kLetGoLatencySeconds;
        if (kept.onceThrough != nullptr)
            audible = std::min(audible, OnceThroughSeconds(region, *kept.onceThrough, key));
        ring = std::max(ring, audible);
    }
    // The added latency can carry the sum past the full release, so the table's value limits it.
    return std::min(ring, RingSeconds(program, key));
}

}  // namespace tovi::synth
