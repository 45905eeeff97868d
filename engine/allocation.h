// All engine memory comes from one table of three functions, so that a
// host (or a test) can put the whole engine on an allocator of its own.
// The default table hands out zero-filled blocks from the C heap.
//
// The table is process-wide; replace it only while no engine exists.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace tovi {

struct AllocationTable {
    void* (*allocate)(size_t bytes);             // zero-filled; null when out of memory
    void (*release)(void* block, size_t bytes);  // block may be null
    void* (*resize)(void* block, size_t oldBytes,
                    size_t newBytes);  // copies min(old, new); null on failure (block kept)
};

const AllocationTable& EngineAllocation();
// Installs `table` and returns the one it replaces.
AllocationTable SetEngineAllocation(const AllocationTable& table);

// A standard allocator over the table; throws std::bad_alloc when it says no.
// Every public entry point turns that into -5.
template <class T>
struct EngineAllocator {
    using value_type = T;
    EngineAllocator() = default;
    template <class U>
    EngineAllocator(const EngineAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* p = EngineAllocation().allocate(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) { EngineAllocation().release(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const EngineAllocator<U>&) const {
        return true;
    }
};

template <class T>
using EngineVector = std::vector<T, EngineAllocator<T>>;

// An engine object from the table, or null when memory runs out (or its
// constructor throws std::bad_alloc).
template <class T, class... Args>
T* EngineNew(Args&&... args) {
    void* p = EngineAllocation().allocate(sizeof(T));
    if (p == nullptr) return nullptr;
    try {
        return new (p) T(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        EngineAllocation().release(p, sizeof(T));
        return nullptr;
    }
}

template <class T>
void EngineDelete(T* object) {
    if (object == nullptr) return;
    object->~T();
    EngineAllocation().release(object, sizeof(T));
}

}  // namespace tovi
