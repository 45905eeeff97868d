// One collection file as the port and the collection set read it: its
// plain bytes, or the error every failed collection load reports.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "foundation/result.h"

namespace tovi::synth {

// String 57620 with the collection's name and the reason as its detail.
Error CollectionLoadFailed(const std::string& name, const std::string& reason);

// A file's plain bytes, in pages of their own rather than from the heap:
// they are let go as soon as the collection is parsed, and a heap would keep
// the freed pages of files this size instead of giving them back.
class CollectionFileBytes {
  public:
    CollectionFileBytes() = default;
    CollectionFileBytes(CollectionFileBytes&& other) noexcept;
    CollectionFileBytes& operator=(CollectionFileBytes&& other) noexcept;
    ~CollectionFileBytes();

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

  private:
    friend Result<CollectionFileBytes> ReadCollectionFile(const std::string& path);
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Reads and unscrambles a collection file (foundation/scramble.h, with the
// key set at start-up).
Result<CollectionFileBytes> ReadCollectionFile(const std::string& path);

}  // namespace tovi::synth
