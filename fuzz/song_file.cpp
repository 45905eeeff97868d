// The file stage of opening a song, with its rewrite, on a scratch copy.
// First byte odd: the rest is a record and gets a valid digest, so that the
// blanking and the rewrite are reached; even: the rest is the file as is.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/settings/tovi_env.h"
#include "record/song_file.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string path = fuzz::Scratch() + "/song.enka";
    const bool withDigest = data[0] & 1;
    ++data, --size;
    if (withDigest) {
        USongData record{};
        std::memcpy(&record, data, std::min(size, sizeof record));
        if (!WriteSongFile(path, kDefaultDigestSalt, record))
            fuzz::Broken("a song file could not be written");
    } else {
        fuzz::WriteWhole(path, data, size);
    }
    ::chmod(path.c_str(), 0644);

    USongData loaded;
    int32_t code = 0;
    const bool ok = ReadSongFile(path, kDefaultDigestSalt, true, loaded, code);
    if (withDigest && !ok) fuzz::Broken("a file with a valid digest was refused");
    if (ok) {
        if (!IsPersonalDataBlank(loaded)) fuzz::Broken("a loaded record kept personal data");
        const auto onDisk = LoadSongFile(path, kDefaultDigestSalt);
        if (!onDisk || !onDisk->digestValid) fuzz::Broken("the rewritten file does not verify");
        if (std::memcmp(&onDisk->record, &loaded, sizeof loaded) != 0)
            fuzz::Broken("the file on disk is not the record loaded");
    }
    return 0;
}
