// Counted sharing and the two containers built on it.
//
// RefCntObject starts at count 0: whoever creates an object and keeps it
// calls AddRef once, and the last Release deletes it. Not thread-safe; see
// foundation/mt_ref_cnt.h for objects shared between threads.
#pragma once

#include <cstddef>
#include <vector>

namespace tovi {

class RefCntObject {
  public:
    RefCntObject() = default;
    RefCntObject(const RefCntObject&) = delete;
    RefCntObject& operator=(const RefCntObject&) = delete;

    virtual int AddRef() { return ++refCount_; }
    // Deletes the object when the count reaches exactly 0. Calling it on an
    // object whose count is already 0 drives the count negative and deletes
    // nothing; callers never do that.
    virtual int Release() {
        const int count = --refCount_;
        if (count == 0) delete this;
        return count;
    }
    virtual ~RefCntObject() = default;

  protected:
    int refCount_ = 0;
};

// Holds one reference per non-null element, in insertion order. Also used
// embedded by value inside other objects, where its own count stays unused.
template <class T>
class RefCntObjectArray : public RefCntObject {
  public:
    RefCntObjectArray() = default;
    ~RefCntObjectArray() override { ReleaseAll(); }

    void Add(T* item) {
        items_.push_back(item);
        if (item) item->AddRef();
    }
    // Puts `item` at index i (below GetCount()), giving back the reference
    // to the one it replaces.
    void Set(int i, T* item) {
        T*& slot = items_[static_cast<size_t>(i)];
        if (item) item->AddRef();
        if (slot) slot->Release();
        slot = item;
    }
    // Puts `item` before index i (at most GetCount()).
    void Insert(int i, T* item) {
        items_.insert(items_.begin() + i, item);
        if (item) item->AddRef();
    }
    // Gives every reference back; the storage is kept for later Adds.
    void RemoveAll() {
        ReleaseAll();
        items_.clear();
    }
    int GetCount() const { return static_cast<int>(items_.size()); }
    // The caller keeps i below GetCount().
    T* GetAt(int i) const { return items_[static_cast<size_t>(i)]; }

    // Direct access for algorithms that reorder or splice the references
    // without changing their number (sorting, reversing, inserting).
    std::vector<T*>& Items() { return items_; }
    const std::vector<T*>& Items() const { return items_; }

  private:
    void ReleaseAll() {
        for (T* item : items_)
            if (item) item->Release();
    }
    std::vector<T*> items_;
};

// Owns its elements outright and deletes each once, whatever its count; an
// element held here is never also held by reference elsewhere.
template <class T>
class ObjectPtrArray {
  public:
    ObjectPtrArray() = default;
    ObjectPtrArray(const ObjectPtrArray&) = delete;
    ObjectPtrArray& operator=(const ObjectPtrArray&) = delete;
    virtual ~ObjectPtrArray() { DeleteAll(); }

    void Add(T* item) { items_.push_back(item); }
    int GetCount() const { return static_cast<int>(items_.size()); }
    T* GetAt(int i) const { return items_[static_cast<size_t>(i)]; }
    // Deletes every element and empties the array, keeping its storage.
    void DeleteAll() {
        for (T* item : items_) delete item;
        items_.clear();
    }

    std::vector<T*>& Items() { return items_; }
    const std::vector<T*>& Items() const { return items_; }

  private:
    std::vector<T*> items_;
};

}  // namespace tovi
