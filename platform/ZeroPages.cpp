/*
 * Wraps mmap and munmap so that callers test for null, not MAP_FAILED.
 */
#include "platform/ZeroPages.h"

#include <sys/mman.h>

namespace platform {

void* MapZeroPages(size_t bytes) noexcept {
    // mmap itself refuses a length of zero.
    if (bytes == 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void UnmapZeroPages(void* pages, size_t bytes) noexcept {
    if (pages) munmap(pages, bytes);
}

}  // namespace platform
