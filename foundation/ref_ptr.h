// One counted reference to a RefCntObject (or MTRefCntObject): taken when the
// pointer is set, given back when it is reset, reassigned or destroyed. The
// new reference is always taken before the old one is given back, so setting
// the object already held never deletes it.
//
//   RefPtr<CSegmentInfo> segment(new CSegmentInfo(...));  // count 1
//   RefPtr<CSegmentInfo> other = segment;                 // count 2
//   segment.reset();                                      // count 1
//
// The counts of MTRefCntObject may be changed on any thread; one RefPtr
// itself is used by one thread at a time, like any other value.
#pragma once

#include <cstddef>
#include <utility>

namespace tovi {

template <class T>
class RefPtr {
  public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}  // NOLINT: implicit on purpose
    explicit RefPtr(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    RefPtr(const RefPtr& other) : RefPtr(other.object_) {}
    RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~RefPtr() {
        if (object_) object_->Release();
    }
    // By value: a copy takes its reference first, a move takes the other's.
    RefPtr& operator=(RefPtr other) noexcept {
        swap(other);
        return *this;
    }

    void reset(T* object = nullptr) { RefPtr(object).swap(*this); }
    void swap(RefPtr& other) noexcept { std::swap(object_, other.object_); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

}  // namespace tovi
