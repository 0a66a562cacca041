#pragma once
// Zero-filled memory of its own: an anonymous private mapping, resident only where written and
// given back to the system when unmapped, where memory freed into a thread's heap would stay
// there. Safe from any thread.

#include <cstddef>

namespace platform {

// `bytes` (> 0) of zero pages, or null when they cannot be had.
void* MapZeroPages(size_t bytes) noexcept;
// Unmaps what MapZeroPages gave for the same `bytes`; null does nothing.
void UnmapZeroPages(void* pages, size_t bytes) noexcept;

}  // namespace platform
