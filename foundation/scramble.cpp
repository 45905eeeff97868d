#include "foundation/scramble.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/input_file.h"
#include "foundation/result.h"

namespace tovi {
namespace {

// Constant-initialised, so readers running during static initialisation
// already see the default.
uint16_t g_scrambleKey = kDefaultScrambleKey;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

uint16_t GetScrambleKey() {
    return g_scrambleKey;
}
void SetScrambleKey(uint16_t key) {
    g_scrambleKey = key;
}

void ScrambleBytes(const uint8_t* source, size_t size, uint8_t* dest, uint16_t key) {
    const uint8_t low = static_cast<uint8_t>(key & 0xFF);
    const uint8_t high = static_cast<uint8_t>(key >> 8);
    // Eight bytes at a time: four little-endian words XOR the key, which is
    // the same as XOR with the key's two bytes repeated, whatever the
    // machine's byte order.
    const uint8_t pattern[8] = {low, high, low, high, low, high, low, high};
    uint64_t mask;
    std::memcpy(&mask, pattern, sizeof mask);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, source + i, sizeof chunk);
        chunk ^= mask;
        std::memcpy(dest + i, &chunk, sizeof chunk);
    }
    for (; i + 1 < size; i += 2) {
        dest[i] = source[i] ^ low;
        dest[i + 1] = source[i + 1] ^ high;
    }
    if (i < size) dest[i] = source[i] ^ low;  // an odd last byte takes the low byte only
}

int32_t UnscrambleData(const uint8_t* source, size_t size, uint16_t key, uint8_t** data,
                       size_t* outSize) {
    if (size == 0) {
        *outSize = 0;
        return kResultOk;
    }
    auto* buffer = static_cast<uint8_t*>(std::malloc(size));
    if (!buffer) return kResultOutOfMemory;
    ScrambleBytes(source, size, buffer, key);
    *data = buffer;
    *outSize = size;
    return kResultOk;
}

int32_t UnscrambleData(const uint8_t* source, size_t size, uint8_t** data, size_t* outSize) {
    return UnscrambleData(source, size, g_scrambleKey, data, outSize);
}

int32_t LoadScrambledFile(const std::string& path, uint16_t key, uint8_t** data, size_t* size,
                          std::string* openError) {
    const Result<FILE*> opened = OpenInputStream(path);
    if (!opened) {
        if (openError) *openError = opened.error().message;
        return kResultOpenFailed;
    }
    std::unique_ptr<FILE, FileCloser> file(*opened);
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return kResultReadFailed;
    const long length = std::ftell(file.get());
    if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return kResultReadFailed;
    const size_t byteCount = static_cast<size_t>(length);
    if (byteCount == 0) {
        *size = 0;
        return kResultOk;
    }
    auto* raw = static_cast<uint8_t*>(std::malloc(byteCount));
    if (!raw) return kResultOutOfMemory;
    const size_t got = std::fread(raw, 1, byteCount, file.get());
    if (got != byteCount || std::ferror(file.get())) {
        std::free(raw);
        return kResultReadFailed;
    }
    // Unscrambled in place: the caller gets the buffer the file was read
    // into, so the file's size is held once, not twice.
    ScrambleBytes(raw, byteCount, raw, key);
    *data = raw;
    *size = byteCount;
    return kResultOk;
}

int32_t LoadScrambledFile(const std::string& path, uint8_t** data, size_t* size,
                          std::string* openError) {
    return LoadScrambledFile(path, g_scrambleKey, data, size, openError);
}

void FreeScrambledData(uint8_t* data) {
    std::free(data);
}

}  // namespace tovi
