// The voice dictionary with unit selection and synthesis. First byte even:
// the rest is a whole dictionary. Odd: the next byte counts phonemes to sing
// (names chosen by the bytes after it), and what follows is a list of
// patches to the kit's own dictionary, five bytes each: a 32-bit offset (big
// endian) and the byte to put there, so that the fuzzer explores
// dictionaries that are nearly whole.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"

using namespace tovi;

namespace {

std::vector<uint8_t> KitDictionary() {
    std::vector<uint8_t> bytes;
    const int fd = ::open((fuzz::DataDir() + "/dic/pelund006b.vsd").c_str(), O_RDONLY);
    if (fd < 0) fuzz::Broken("the data kit has no voice dictionary");
    uint8_t block[1 << 16];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;)
        bytes.insert(bytes.end(), block, block + n);
    ::close(fd);
    return bytes;
}

void Sing(VoiceEngine* engine, const uint8_t* names, size_t count) {
    PhonemeSequence* sequence = nullptr;
    if (PhonemeSequenceCreate(engine, &sequence) != 0) return;
    const std::vector<int32_t> pitch(64, 165);
    PhonemeSequenceAdd(sequence, "Q", 10, pitch.data());
    for (size_t i = 0; i < count; ++i) {
        const char* name = VoicePhonemeName(54 + names[i] % 41);
        PhonemeSequenceAdd(sequence, name, 4 + names[i] % 40, pitch.data());
    }
    PhonemeSequenceEnd(sequence);
    (void)VoiceEngineSelectUnits(engine, sequence);
    if (VoiceEngineStart(engine, sequence) == 0) {
        std::vector<uint8_t> buffer(8192);
        for (int block = 0; block < 8; ++block) {
            int32_t got = 0;
            const int32_t r = VoiceEngineRead(engine, buffer.data(), 8192, &got);
            if (got < 0 || got > 8192) fuzz::Broken("the engine wrote past its buffer");
            if (r <= 0) break;
        }
        VoiceEngineStop(engine);
    }
    PhonemeSequenceDestroy(sequence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::vector<uint8_t> kit = KitDictionary();
    static const uint8_t kPhrase[] = {1, 6, 2, 11, 3};
    const std::string path = fuzz::Scratch() + (data[0] & 1 ? "/kit.vsd" : "/voice.vsd");
    const uint8_t* names = kPhrase;
    size_t nameCount = sizeof kPhrase;
    std::vector<std::pair<uint32_t, uint8_t>> restore;
    int fd = -1;
    if (!(data[0] & 1)) {
        fuzz::WriteWhole(path, data + 1, size - 1);
    } else {
        // The kit's dictionary stays in the scratch file between runs and is
        // patched in place, then put back.
        static bool written = false;
        if (!written) fuzz::WriteWhole(path, kit.data(), kit.size()), written = true;
        size_t at = 1;
        if (at < size) {
            nameCount = std::min<size_t>(data[at++], size - at);
            names = data + at;
            at += nameCount;
        }
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) fuzz::Broken("cannot patch the scratch dictionary");
        for (; at + 5 <= size; at += 5) {
            const uint32_t offset =
                ((data[at] << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3]) %
                static_cast<uint32_t>(kit.size());
            if (::pwrite(fd, &data[at + 4], 1, offset) != 1) fuzz::Broken("cannot patch");
            restore.emplace_back(offset, kit[offset]);
        }
    }

    VoiceDictionaryInfo info{};
    char problem[256];
    (void)VoiceDictionaryInspect(path.c_str(), &info, problem, sizeof problem);
    int32_t error = 0;
    if (VoiceEngine* engine = VoiceEngineOpen(path.c_str(), 0x8000, 1, &error, 0)) {
        Sing(engine, names, nameCount);
        VoiceEngineClose(engine);
    }

    if (fd >= 0) {
        for (const auto& [offset, byte] : restore)
            if (::pwrite(fd, &byte, 1, offset) != 1) fuzz::Broken("cannot restore");
        ::close(fd);
    } else {
        ::unlink(path.c_str());
    }
    return 0;
}
