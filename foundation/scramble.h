// Scrambled data files (".mi_", ".dl_", ".pn_"): the plain bytes with every
// little-endian 16-bit word XORed with a 16-bit key, and an odd last byte
// XORed with the key's low byte. No header, no length, no checksum, so the
// same routine scrambles and unscrambles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovi {

inline constexpr uint16_t kDefaultScrambleKey = 0x5A3C;

// The key the calls below without a key use. It is kDefaultScrambleKey
// until a program sets it, once at start-up and before any other thread
// runs, from its "ScrambleKey" setting; nothing else changes it.
uint16_t GetScrambleKey();
void SetScrambleKey(uint16_t key);

// XORs `size` bytes from `source` into `dest` (which may equal `source`).
void ScrambleBytes(const uint8_t* source, size_t size, uint8_t* dest, uint16_t key);

// Reads the whole file and returns its plain bytes in a new buffer that the
// caller frees with FreeScrambledData. Result: 0, or 0x80000002 (cannot
// open, or not a regular file), 0x80000001 (out of memory), 0x80000003
// (cannot read it all). `openError`, when given, says why it could not open.
int32_t LoadScrambledFile(const std::string& path, uint16_t key, uint8_t** data, size_t* size,
                          std::string* openError = nullptr);
// The same with the key set at start-up.
int32_t LoadScrambledFile(const std::string& path, uint8_t** data, size_t* size,
                          std::string* openError = nullptr);

// Copies `source` into a new buffer, unscrambled. A size of 0 stores size 0
// and leaves *data untouched.
int32_t UnscrambleData(const uint8_t* source, size_t size, uint16_t key, uint8_t** data,
                       size_t* outSize);
// The same with the key set at start-up.
int32_t UnscrambleData(const uint8_t* source, size_t size, uint8_t** data, size_t* outSize);

void FreeScrambledData(uint8_t* data);

}  // namespace tovi
