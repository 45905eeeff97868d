// The instrument collection files a song record can name, by number.
#pragma once

#include <array>

namespace tovi {

inline constexpr int kInstrumentFileCount = 30;

// Scrambled DLS collections of the data folder's "dls" folder; numbers 30
// to 255 name no file.
inline constexpr std::array<const char*, kInstrumentFileCount> kInstrumentFiles = {
    "01_acg.dl_",       "01_electone.dl_",   "02_ebass.dl_",   "02_synbass.dl_",
    "02_tuba.dl_",      "03_acgfill.dl_",    "03_banjo.dl_",   "03_shami.dl_",
    "04_brass.dl_",     "04_shakuhachi.dl_", "04_tp.dl_",      "04_recorder2.dl_",
    "05_accordion.dl_", "05_clarinet.dl_",   "05_square.dl_",  "06_strings_st.dl_",
    "06_marimba.dl_",   "06_pad_st.dl_",     "06_chorus2.dl_", "07_organ.dl_",
    "07_chorus.dl_",    "07_recorder.dl_",   "07_tp2.dl_",     "08_bell.dl_",
    "08_glocken.dl_",   "09_dr_a.dl_",       "09_dr_b.dl_",    "11_tsax.dl_",
    "12_vibe.dl_",      "acg.dl_",
};

// The file name of collection `number`, or nullptr when it names none.
inline const char* InstrumentFileName(int number) {
    return number >= 0 && number < kInstrumentFileCount
               ? kInstrumentFiles[static_cast<size_t>(number)]
               : nullptr;
}

}  // namespace tovi
