// Where each instrument collection of the data kit comes from: the preset
// of the General MIDI SoundFont that the kit converter turns into it. The
// converter builds the collections from this table and the General MIDI
// export names the same presets, so the two can never disagree.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "record/instrument_table.h"

namespace tovi {

struct InstrumentOrigin {
    std::string_view file;
    // The program the collection's instrument answers to: the number its
    // file name begins with ("acg.dl_" has none and is program 0).
    uint8_t program;
    // The SoundFont preset it is converted from. Bank 0 holds the General
    // MIDI melodic instruments, so sf2Program is then the General MIDI
    // program; bank 128 holds the drum kits, which General MIDI plays on
    // channel 10 and selects by sf2Program there.
    uint16_t sf2Bank;
    uint8_t sf2Program;
    std::string_view sound;
};

inline constexpr uint16_t kDrumKitBank = 128;

// By collection number, in the order of kInstrumentFiles.
inline constexpr std::array<InstrumentOrigin, kInstrumentFileCount> kInstrumentOrigins{{
    {"01_acg.dl_", 1, 0, 24, "nylon-string acoustic guitar"},
    {"01_electone.dl_", 1, 0, 16, "drawbar (electone) organ"},
    {"02_ebass.dl_", 2, 0, 33, "fingered electric bass"},
    {"02_synbass.dl_", 2, 0, 38, "synth bass"},
    {"02_tuba.dl_", 2, 0, 58, "tuba"},
    {"03_acgfill.dl_", 3, 0, 25, "steel-string guitar fills"},
    {"03_banjo.dl_", 3, 0, 105, "banjo"},
    {"03_shami.dl_", 3, 0, 106, "shamisen"},
    {"04_brass.dl_", 4, 0, 61, "brass section"},
    {"04_shakuhachi.dl_", 4, 0, 77, "shakuhachi"},
    {"04_tp.dl_", 4, 0, 56, "trumpet"},
    {"04_recorder2.dl_", 4, 0, 74, "recorder"},
    {"05_accordion.dl_", 5, 0, 21, "accordion"},
    {"05_clarinet.dl_", 5, 0, 71, "clarinet"},
    {"05_square.dl_", 5, 0, 80, "square lead"},
    {"06_strings_st.dl_", 6, 0, 48, "stereo string ensemble"},
    {"06_marimba.dl_", 6, 0, 12, "marimba"},
    {"06_pad_st.dl_", 6, 0, 89, "stereo warm pad"},
    {"06_chorus2.dl_", 6, 0, 53, "choir oohs"},
    {"07_organ.dl_", 7, 0, 19, "church organ"},
    {"07_chorus.dl_", 7, 0, 52, "choir aahs"},
    {"07_recorder.dl_", 7, 0, 74, "recorder"},
    {"07_tp2.dl_", 7, 0, 59, "muted trumpet"},
    {"08_bell.dl_", 8, 0, 14, "tubular bells"},
    {"08_glocken.dl_", 8, 0, 9, "glockenspiel"},
    {"09_dr_a.dl_", 9, kDrumKitBank, 0, "standard drum kit"},
    {"09_dr_b.dl_", 9, kDrumKitBank, 8, "room drum kit"},
    {"11_tsax.dl_", 11, 0, 66, "tenor sax"},
    {"12_vibe.dl_", 12, 0, 11, "vibraphone"},
    {"acg.dl_", 0, 0, 25, "steel-string acoustic guitar"},
}};

namespace detail {
constexpr bool OriginsFollowTheFileTable() {
    for (size_t i = 0; i < kInstrumentFileCount; ++i)
        if (kInstrumentOrigins[i].file != std::string_view(kInstrumentFiles[i])) return false;
    return true;
}
}  // namespace detail
static_assert(detail::OriginsFollowTheFileTable(),
              "a collection number must name the same file in both tables");

// The origin of collection `number`, or nullptr when it names none.
inline const InstrumentOrigin* InstrumentOriginOf(int number) {
    return number >= 0 && number < kInstrumentFileCount
               ? &kInstrumentOrigins[static_cast<size_t>(number)]
               : nullptr;
}

}  // namespace tovi
