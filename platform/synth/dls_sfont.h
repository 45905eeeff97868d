// A FluidSynth instrument loader for DLS collections read by ReadDls. The
// port parks a parsed collection under a key and asks FluidSynth to load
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
#pragma once

#include <fluidsynth.h>

#include <memory>
#include <string>

#include "platform/synth/dls_reader.h"

namespace tovi::synth {

class DlsLoader {
  public:
    // Creates the loader and hands it to the synthesiser, which owns it.
    static DlsLoader* Install(fluid_synth_t* synth);

    // Parks a collection and returns the name to pass to fluid_synth_sfload.
    std::string Park(DlsPlayCollection collection);
    // Drops a parked collection that was not loaded.
    void Discard(const std::string& name);

    struct Impl;

  private:
    DlsLoader() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tovi::synth
