/*
 * Holds the one process-wide allocation table, created on first use, and the C heap functions it
 * starts with.
 */
#include "engine/allocation.h"

#include <cstdlib>
#include <cstring>

namespace tovi {
namespace {

void* HeapAllocate(size_t bytes) {
    // Asks for at least one byte, because calloc(0) may return null and null here means out of
    // memory.
    return std::calloc(1, bytes == 0 ? 1 : bytes);
}

void HeapRelease(void* block, size_t) {
    std::free(block);
}

void* HeapResize(void* block, size_t oldBytes, size_t newBytes) {
    // Takes a fresh block instead of using realloc, so the bytes past oldBytes are zero.
    void* fresh = HeapAllocate(newBytes);
    if (fresh == nullptr) return nullptr;
    if (block != nullptr) {
        std::memcpy(fresh, block, oldBytes < newBytes ? oldBytes : newBytes);
        std::free(block);
    }
    return fresh;
}

AllocationTable& Table() {
    static AllocationTable table{&HeapAllocate, &HeapRelease, &HeapResize};
    return table;
}

}  // namespace

const AllocationTable& EngineAllocation() {
    return Table();
}

AllocationTable SetEngineAllocation(const AllocationTable& table) {
    AllocationTable previous = Table();
    Table() = table;
    return previous;
}

}  // namespace tovi
