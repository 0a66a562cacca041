#pragma once
// Large effect records allocated zero-filled by calloc: memory fresh from the system is already
// zero, so no page of a record is touched (and faulted in) until a stage first writes it. For
// aggregates whose all-zero bytes are their empty state (numbers 0, pointers and owning pointers
// null); members are not constructed, so in-class initialisers other than zero are left to the
// record's init function. ZeroedPtr runs the destructor, then frees.
// Thread contract: plain functions; no shared state.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace zanfo_aem {

// A zero-filled T, or null when memory is short.
template <typename T>
T* NewZeroed() noexcept {
    static_assert(std::is_aggregate_v<T>, "a record of plain members");
    static_assert(alignof(T) <= alignof(std::max_align_t), "calloc's alignment");
    void* memory = std::calloc(1, sizeof(T));
    return memory ? std::launder(static_cast<T*>(memory)) : nullptr;
}

// Ends a record from NewZeroed; null is ignored.
template <typename T>
void FreeZeroed(T* record) noexcept {
    if (!record) return;
    record->~T();
    std::free(record);
}

struct ZeroedDeleter {
    template <typename T>
    void operator()(T* record) const noexcept {
        FreeZeroed(record);
    }
};

template <typename T>
using ZeroedPtr = std::unique_ptr<T, ZeroedDeleter>;

template <typename T>
ZeroedPtr<T> MakeZeroedRecord() noexcept {
    return ZeroedPtr<T>(NewZeroed<T>());
}

}  // namespace zanfo_aem
