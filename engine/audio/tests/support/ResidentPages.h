#pragma once
// Resident pages of a memory range (mincore), for tests that check which pages an object touches.
// Header-only; any thread.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiotest {

// Pages of [data, data + bytes) in memory; SIZE_MAX when the range is not mapped.
inline size_t ResidentPages(const void* data, size_t bytes) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = at / page * page;
    const uintptr_t end = (at + bytes + page - 1) / page * page;
    std::vector<unsigned char> in((end - begin) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0) return SIZE_MAX;
    size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}

}  // namespace audiotest
