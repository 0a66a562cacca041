#pragma once
// Writes a whole buffer to a file descriptor, retrying short writes and interrupted calls.
// Safe from any thread (as safe as the descriptor's own writes).

#include <cstddef>

namespace platform {

// True when all `count` bytes were written; false at the first error (errno set) or a write that
// took nothing.
bool WriteAll(int fd, const void* data, size_t count);

}  // namespace platform
