/*
 * Wraps pthread identity and thread naming; handles are compared through pthread_equal because
 * pthread_t is an opaque type.
 */
#include "engine/core/rtc/ThreadIdentity.h"

#include "platform/ThreadName.h"

namespace avbase {

PlatformThreadRef CurrentThreadRef() {
    return pthread_self();
}

bool IsThreadRefEqual(const PlatformThreadRef& a, const PlatformThreadRef& b) {
    return pthread_equal(a, b) != 0;
}

void SetCurrentThreadName(std::string_view name) {
    platform::SetCurrentThreadName(name);
}

}  // namespace avbase
