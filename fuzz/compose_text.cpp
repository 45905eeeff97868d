// `compose`'s text description against the kit's music folder. A song it
// composes must pass the record check and read back from its file.
#include <cstring>

#include "compose/song_compose.h"
#include "fuzz/fuzz_support.h"
#include "platform/settings/tovi_env.h"
#include "record/record_check.h"
#include "record/song_file.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Indexed on the first run and kept, so later inputs do not index the folder again.
    static const kit::MusicIndex music = [] {
        auto index = kit::IndexMusicFolder(fuzz::DataDir() + "/music");
        if (!index) fuzz::Broken("the data kit has no music folder");
        return index.value();
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The parity of the input's length picks the last argument, so both settings get exercised: 10
    // bytes pass false, 11 pass true.
    const auto record = kit::ComposeSong(text, music, (size & 1) != 0);
    // Text that yields no song is an ordinary outcome, not a finding.
    if (!record) return 0;
    if (CheckSongRecord(*record)) fuzz::Broken("a composed song fails the record check");
    const std::string path = fuzz::Scratch() + "/composed.enka";
    if (!WriteSongFile(path, kDefaultDigestSalt, *record))
        fuzz::Broken("a composed song could not be written");
    const auto back = LoadSongFile(path, kDefaultDigestSalt);
    // Presence is tested before the fields are read; the records must then match byte for byte.
    if (!back || !back->digestValid || std::memcmp(&back->record, &*record, sizeof back->record))
        fuzz::Broken("a composed song does not read back");
    return 0;
}
