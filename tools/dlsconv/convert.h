// Turns one SoundFont 2 preset into a DLS instrument: every pair of preset
// zone and instrument zone whose key and velocity ranges meet becomes one
// region, with the pair's generators summed and expressed as DLS Level 2
// connection blocks. Only the samples the preset plays go into the pool.
#pragma once

#include <string>

#include "tools/dlsconv/dls_model.h"
#include "tools/dlsconv/sf2_reader.h"

namespace tovi::dlsconv {

// Appends the instrument (and the waves it needs) to `out`, stored under
// `program` with the drum flag when `drum`. False with *error when the preset
// plays no sample.
bool AppendPreset(const Sf2File& sf2, const Sf2Preset& preset, uint32_t program, bool drum,
                  DlsCollection* out, std::string* error);

}  // namespace tovi::dlsconv
