// A FluidSynth instrument loader for DLS collections read by ReadDls. The
// port parks a playable collection under a key and asks FluidSynth to load
// "tovilane-dls:<key>"; the loader turns it into presets whose note-on
// starts one voice per matching region with the region's articulation.
//
// FluidSynth's own DLS path (libinstpatch) keeps only the samples, key
// ranges, tuning and loops of a region and drops its envelopes,
// attenuation, filter, LFOs and pan, so collections would not sound as
// they were made; this loader plays all of it.
//
// Threads: Park and the load run on the port's owning thread; note-on runs
// inside FluidSynth under its lock, on whichever thread sends the note.
// A PlayableDls is immutable and may be parked in any number of ports on
// any threads at once.
#pragma once

#include <fluidsynth.h>

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/synth/dls_reader.h"

namespace tovi::synth {

// A DLS collection as the loader plays it: its instruments, and every wave
// a region plays decoded into one buffer, each with silent frames around it
// since the interpolator reads a little past a sample's ends. FluidSynth is
// handed each wave's stretch of the buffer as it is (no copy), so every
// index it takes is an index into it and the voices skip the padding
// through their address offsets. It only ever reads the frames; each port
// makes samples of its own over them, since FluidSynth's sample state (its
// reference counts among it) belongs to one synthesiser.
struct PlayableDls {
    static constexpr uint32_t kLeadFrames = 8;
    static constexpr uint32_t kTailFrames = 46;
    static constexpr size_t kNotPlayed = static_cast<size_t>(-1);

    DlsPlayCollection collection;
    std::vector<int16_t> frames;
    // Per wave: where its lead frames start in `frames`, or kNotPlayed for
    // a wave that no region plays (it is not decoded).
    std::vector<size_t> waveStart;
    // Per wave: its largest sample, 0..1 of full scale (0 where not decoded).
    std::vector<float> wavePeak;

    size_t sampleBytes() const { return frames.size() * sizeof(int16_t); }
};

// Decodes the waves the collection's regions play from the bytes ReadDls
// read it from; the bytes are not needed afterwards.
std::shared_ptr<const PlayableDls> MakePlayableDls(DlsPlayCollection collection,
                                                   std::span<const uint8_t> bytes);

// Which instrument of a collection (index) a port plays for each program,
// or -1: the last one of the program in the file, as the port's program
// table takes it, found again by its bank and program as FluidSynth looks
// a preset up.
std::array<int, 128> PlayedInstruments(const DlsPlayCollection& collection);

class DlsLoader {
  public:
    // Creates the loader and hands it to the synthesiser, which owns it.
    static DlsLoader* Install(fluid_synth_t* synth);

    // Parks a collection and returns the name to pass to fluid_synth_sfload.
    // Once loaded, the synthesiser keeps the collection alive until it is
    // itself deleted.
    std::string Park(std::shared_ptr<const PlayableDls> collection);
    // Drops a parked collection that was not loaded.
    void Discard(const std::string& name);
    // Called for every voice a note-on starts, with the region it plays,
    // its wave's peak and the note's velocity, on the note's thread. Set
    // before the first collection is loaded.
    using VoiceStarted =
        std::function<void(fluid_voice_t*, const DlsPlayRegion&, float wavePeak, int velocity)>;
    void OnVoiceStarted(VoiceStarted started);

    struct Impl;

  private:
    DlsLoader() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tovi::synth
