// A song's instrument collections, read and parsed once and played by any
// number of synthesiser ports (SynthPort::LoadCollections) without a copy of
// their samples: the offline render runs several ports side by side, and
// each holding its own 30-50 MB of samples would not fit its memory.
//
// A set may also keep only the waves a performance's notes can reach
// (NoteReach): a region no note can start is dropped, and with it every
// wave that only such regions play. Notes inside the reach play exactly as
// they do from the whole collection.
//
// Threads: a set is immutable once read; any thread may read it, and ports
// on different threads may load and play one set at once (each port still
// follows its own thread rules, synth_port.h). Ownership: the set is shared;
// every port that loaded it keeps what it plays alive until the port is gone.
#pragma once

#include <array>
#include <bitset>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/synth/collection_file.h"

namespace tovi::synth {

struct PlayableDls;
struct DlsPlayRegion;
struct DlsPlayWave;

// What a performance's notes can reach: for each program, the keys and the
// velocities of the notes played on it. A region is reached when one of its
// keys and one of its velocities are (keys and velocities are not paired,
// which only keeps more).
struct NoteReach {
    std::array<std::bitset<128>, 128> keys;
    std::array<std::bitset<128>, 128> velocities;

    // A note-on: the program its channel plays when the note starts (0
    // before any program change; bank selects do not matter), its key and
    // its velocity. Values are taken modulo 128, as the port takes them.
    void Mark(int program, int key, int velocity);
    bool Reaches(int program, int keyLow, int keyHigh, int velocityLow, int velocityHigh) const;
};

class CollectionSet {
  public:
    // Reads scrambled collection files, in the order a port is to load them.
    // With a reach, keeps only the regions (and waves) its notes can start on
    // the instrument that plays each program, the later collection's where
    // two have one (SoundFont 2 collections are kept whole, and are taken to
    // play no program of an earlier DLS collection). Without one, keeps all.
    // Fails as SynthPort::LoadCollectionFiles does on the first file that is
    // missing, unreadable or not a whole collection (string 57620, the path
    // and the reason in the detail); a SoundFont 2 file is parsed only by
    // each port's FluidSynth, so only LoadCollections finds one damaged.
    static Result<std::shared_ptr<const CollectionSet>> ReadFiles(
        const std::vector<std::string>& scrambledPaths, const NoteReach* reach);

    size_t size() const { return collections_.size(); }
    // The bytes held for samples: decoded DLS frames (with their padding),
    // and SoundFont 2 files whole.
    size_t sampleBytes() const { return sampleBytes_; }
    // How long a released note can still sound: the longest volume envelope
    // release of any kept region, with every modulator to it at its
    // strongest (the generators scale only hold and decay by key, never the
    // release), or for a wave that does not loop, at most the wave played
    // once through at its lowest pitch. Generator changes sent to a channel
    // (NRPN) are not counted.
    // A SoundFont 2 collection counts as the longest release there is.
    double LongestReleaseSeconds() const { return longestReleaseSeconds_; }
    // The same for one key of one program (0 when no region plays it).
    double RingSeconds(int program, int key) const {
        return ringSeconds_[static_cast<size_t>(program & 0x7F)][static_cast<size_t>(key & 0x7F)];
    }
    // How long a note of a program, key and velocity can still be heard
    // after it is let go on a port that lets inaudible voices go
    // (SynthOptions::letGoInaudible) at the synthesiser's `gain`: the voices
    // it starts let go, or their waves played out. At most RingSeconds.
    // `channelDb` as AudibleReleaseSeconds takes it.
    double AudibleRingSeconds(int program, int key, int velocity, double gain,
                              double channelDb = 0.0) const;
    // Whether a kept region sends to the chorus whatever the score does: a
    // chorus send above 0, or a modulator to it that no controller at 0
    // holds at 0. The sends that such a controller does hold are zero while
    // each of chorusControllers() is 0 (FluidSynth's own CC 93 modulator is
    // always among them), which the caller checks against the score. A
    // SoundFont 2 collection counts as sending.
    bool SendsChorus() const { return sendsChorus_; }
    // The same for the notes of one program.
    bool SendsChorus(int program) const {
        return chorusPrograms_.test(static_cast<size_t>(program & 0x7F));
    }
    const std::bitset<128>& chorusControllers() const { return chorusControllers_; }

  private:
    friend class SynthPort;
    struct Collection {
        std::string name;  // its path, for errors
        std::shared_ptr<const PlayableDls> dls;
        std::optional<CollectionFileBytes> soundFont;  // when not DLS
    };

    CollectionSet() = default;
    void Summarise();

    std::vector<Collection> collections_;
    size_t sampleBytes_ = 0;
    double longestReleaseSeconds_ = 0;
    std::array<std::array<float, 128>, 128> ringSeconds_{};  // by program, then key
    struct KeptRegion {
        const DlsPlayRegion* region = nullptr;
        float wavePeak = 0;
        const DlsPlayWave* onceThrough = nullptr;  // the wave, where it does not loop
    };
    std::array<std::vector<KeptRegion>, 128> programRegions_;
    bool soundFont_ = false;  // a SoundFont 2 collection rings as long as it likes
    bool sendsChorus_ = false;
    std::bitset<128> chorusPrograms_;
    std::bitset<128> chorusControllers_;
};

}  // namespace tovi::synth
