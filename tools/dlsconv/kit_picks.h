// The instrument collection files of the data kit and the General MIDI
// SoundFont preset each one is made from. A file's instrument is stored
// under the program number its name begins with ("acg.dl_" has none and is
// program 0); the drum kits come from bank 128.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tovi::dlsconv {

struct KitPick {
    std::string_view file;
    uint8_t program;   // the program the file's instrument answers to
    uint16_t sf2Bank;  // where it comes from in the SoundFont
    uint8_t sf2Program;
    std::string_view sound;
};

inline constexpr std::array<KitPick, 30> kKitPicks{{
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
    {"09_dr_a.dl_", 9, 128, 0, "standard drum kit"},
    {"09_dr_b.dl_", 9, 128, 8, "room drum kit"},
    {"11_tsax.dl_", 11, 0, 66, "tenor sax"},
    {"12_vibe.dl_", 12, 0, 11, "vibraphone"},
    {"acg.dl_", 0, 0, 25, "steel-string acoustic guitar"},
}};

}  // namespace tovi::dlsconv
