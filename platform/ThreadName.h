#pragma once
// Thread names. Linux keeps at most 15 bytes of a thread's name (what /proc/self/task/*/comm
// shows); the full name given here is kept per thread for the project's own look-ups.
// Thread contract: each function acts on the calling thread only.

#include <string>
#include <string_view>

namespace platform {

// Longest name the kernel keeps, in bytes, without the terminating NUL.
inline constexpr size_t kKernelThreadNameMax = 15;

// Names the calling thread: the full name for CurrentThreadName(), its first 15 bytes (cut at a
// UTF-8 character boundary) for the kernel.
void SetCurrentThreadName(std::string_view name);

// Run on the calling thread by SetCurrentThreadName after naming it (crash capture gives each named
// thread an alternate signal stack). One hook per process; null removes it.
using ThreadNamedHook = bool (*)();
void SetThreadNamedHook(ThreadNamedHook hook);

// The full name last given to the calling thread, or the kernel's name when none was given here.
std::string CurrentThreadName();

// What the kernel holds as the calling thread's name.
std::string KernelThreadName();

// The name the kernel would keep for `name`.
std::string TruncateForKernel(std::string_view name);

}  // namespace platform
