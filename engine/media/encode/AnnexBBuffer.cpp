/*
 * Grows by allocating a larger array, copying and swapping it in, so a pointer from Data() goes
 * stale whenever an append or reservation reallocates.
 */
#include "engine/media/encode/AnnexBBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zerivo::nerbo {

bool AnnexBBuffer::EnsureCapacity(uint64_t n, bool headroom) {
    if (capacity >= n) return true;
    // Capacity 100 grows to 150 for n = 101 but to 400 for n = 400.
    const uint64_t grown = headroom ? std::max(capacity + capacity / 2, n) : n;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[grown]);
    if (!bigger) return false;
    if (size > 0) std::memcpy(bigger.get(), data.get(), size);
    data = std::move(bigger);
    capacity = grown;
    return true;
}

bool AnnexBBuffer::Append(const uint8_t* bytes, size_t count) {
    if (count == 0) return true;
    if (!bytes || count > UINT64_MAX - size || !EnsureCapacity(size + count)) return false;
    std::memcpy(data.get() + size, bytes, count);
    size += count;
    return true;
}

}  // namespace zerivo::nerbo
