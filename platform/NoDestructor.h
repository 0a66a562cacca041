#pragma once
// Storage for a process-wide object that is built on first use and never destroyed, so threads
// that outlive static destruction (detached workers, the dispatcher) never see it torn down.
// Thread contract: construction is done once by the caller's magic static; the object itself
// carries its own thread contract. Ownership: the storage owns the object for the process.

#include <new>
#include <utility>

namespace platform {

template <typename T>
class NoDestructor {
  public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;
    ~NoDestructor() = default;  // deliberately leaves the object alive

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T& operator*() { return get(); }
    T* operator->() { return &get(); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
