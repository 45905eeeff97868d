// A record through the whole build: the record check, the scores, the vocal
// preparation and the first seconds of the voice. The input is the record;
// it is given a valid digest, so every input reaches the build.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/settings/tovi_env.h"
#include "record/song_file.h"
#include "song/song_object.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    USongData record{};
    std::memcpy(&record, data, std::min(size, sizeof record));
    const std::string path = fuzz::Scratch() + "/record.enka";
    if (!WriteSongFile(path, kDefaultDigestSalt, record))
        fuzz::Broken("a song file could not be written");

    CUSongDataX song(fuzz::KitEngine());
    if (!song.Load(path, true, {fuzz::DataDir() + "/music", std::string(kDefaultDigestSalt)}))
        return 0;
    if (!song.GetVocalScore() || !song.GetAccompanimentScore())
        fuzz::Broken("a loaded song lacks a score");
    CEchoVocalGenerator* voice = song.GetVocalGenerator();
    if (!voice) fuzz::Broken("a loaded song has no voice");
    // About two seconds of 16 kHz 16-bit voice.
    std::vector<uint8_t> buffer(16000);
    for (int block = 0; block < 4; ++block) {
        uint32_t written = 0;
        if (!voice->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &written)) break;
        if (written > buffer.size()) fuzz::Broken("the voice wrote past its buffer");
        if (written == 0) break;
    }
    return 0;
}
