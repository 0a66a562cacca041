/*
 * Keeps one process-wide version number in an atomic, so a reader never sees a half-written value.
 */
#include "platform/SystemVersion.h"

#include <atomic>

namespace zerivo::nerbo {

namespace {
std::atomic<float> g_systemVersion{kDefaultSystemVersion};
}  // namespace

float GetSystemVersion() {
    return g_systemVersion.load();
}

void SetSystemVersion(float version) {
    g_systemVersion.store(version);
}

}  // namespace zerivo::nerbo
