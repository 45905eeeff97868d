// The instrument collection files of the data kit and the General MIDI
// SoundFont preset each one is made from: the table the General MIDI export
// shares (song/instrument_origins.h).
#pragma once

#include "record/instrument_origins.h"

namespace tovi::dlsconv {

using KitPick = InstrumentOrigin;
inline constexpr const auto& kKitPicks = kInstrumentOrigins;

}  // namespace tovi::dlsconv
