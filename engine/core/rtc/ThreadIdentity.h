#pragma once
// Identity and names of threads. Thread contract: each function acts on the calling thread.

#include <pthread.h>

#include <string_view>

namespace avbase {

using PlatformThreadRef = pthread_t;

// The calling thread's platform handle.
PlatformThreadRef CurrentThreadRef();
bool IsThreadRefEqual(const PlatformThreadRef& a, const PlatformThreadRef& b);
// Names the calling thread. The kernel keeps the first 15 bytes (what /proc/self/task/*/comm
// shows); the full name is kept for platform::CurrentThreadName().
void SetCurrentThreadName(std::string_view name);

}  // namespace avbase
