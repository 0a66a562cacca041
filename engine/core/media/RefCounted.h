#pragma once
// Intrusive reference counting for the media records (byte blocks, frames, packets).
//
// A RefCounted object is born holding one reference, owned by its creator. Nobody counts by hand:
// - RefPtr<T> owns one reference for its lifetime (MakeRefPtr<T>(...) creates an object and
//   hands its first reference to a RefPtr; RefPtr<T>(raw) takes a new reference on an object
//   handed over as a raw pointer, for example in a decoder callback).
// - ToShared(RefPtr<T>) turns one reference into a std::shared_ptr whose last owner gives the
//   reference back, so the same object can travel in shared-pointer containers and link data.
// The object is deleted when its last reference, of either kind, goes. Objects are heap-only:
// their destructors are protected, so they cannot live on the stack or in a unique_ptr.
// Thread contract: the count is atomic; references may be taken and dropped on any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace zerivo::nerbo {

template <class T>
class RefPtr;

class RefCounted {
  public:
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    // The current number of references, for logs and tests (another thread may change it).
    uint32_t RefCount() const { return refs_.load(std::memory_order_acquire); }

  protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

  private:
    template <class T>
    friend class RefPtr;

    void AddRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one deletes the object. Answers whether references remain.
    bool Release() const {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
            return false;
        }
        return true;
    }

    mutable std::atomic<uint32_t> refs_{1};
};

template <class T, class... Args>
RefPtr<T> MakeRefPtr(Args&&... args);
template <class T>
std::shared_ptr<T> ToShared(RefPtr<T> ref);

// One counted reference to a RefCounted object (or none).
template <class T>
class RefPtr {
  public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    // Takes a new reference on `object` (may be null).
    explicit RefPtr(T* object) : object_(object) {
        if (object_) Counted(object_)->AddRef();
    }
    RefPtr(const RefPtr& other) : RefPtr(other.object_) {}
    RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> RefPtr(const RefPtr<U>& other)
        : RefPtr(static_cast<T*>(other.get())) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> RefPtr(RefPtr<U>&& other)
    noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~RefPtr() { reset(); }

    RefPtr& operator=(RefPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    void reset() {
        if (T* object = std::exchange(object_, nullptr)) Counted(object)->Release();
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    template <class U>
    bool operator==(const RefPtr<U>& other) const {
        return object_ == other.get();
    }
    bool operator==(std::nullptr_t) const { return object_ == nullptr; }

  private:
    template <class U>
    friend class RefPtr;
    template <class U, class... Args>
    friend RefPtr<U> MakeRefPtr(Args&&... args);
    template <class U>
    friend std::shared_ptr<U> ToShared(RefPtr<U> ref);

    static const RefCounted* Counted(const T* object) { return object; }
    // Takes over a reference that the caller already holds.
    static RefPtr Adopt(T* object) {
        RefPtr ref;
        ref.object_ = object;
        return ref;
    }
    // Gives back a reference that the caller holds.
    static void GiveBack(T* object) {
        if (object) Counted(object)->Release();
    }

    T* object_ = nullptr;
};

// A new object holding its first reference.
template <class T, class... Args>
RefPtr<T> MakeRefPtr(Args&&... args) {
    return RefPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

// A shared pointer that owns the reference `ref` held; empty for an empty `ref`.
template <class T>
std::shared_ptr<T> ToShared(RefPtr<T> ref) {
    T* object = std::exchange(ref.object_, nullptr);
    if (!object) return nullptr;
    // Should the control block fail to allocate, the deleter still runs and gives it back.
    return std::shared_ptr<T>(object, &RefPtr<T>::GiveBack);
}

// A shared pointer with a reference of its own on `object` (empty for null).
template <class T>
std::shared_ptr<T> ShareRef(T* object) {
    return ToShared(RefPtr<T>(object));
}

}  // namespace zerivo::nerbo
