#include "telemetry/log_producer/LogThreadName.h"

#include <pthread.h>

#include <string>

#include "platform/ThreadName.h"

namespace umb_grx {

void log_thread_name(std::thread& thread, std::string_view name) {
    if (!thread.joinable()) return;
    const std::string kernel = platform::TruncateForKernel(name);
    // The handle stays valid until join or detach; a thread that has ended only makes this fail.
    (void)pthread_setname_np(thread.native_handle(), kernel.c_str());
}

}  // namespace umb_grx
