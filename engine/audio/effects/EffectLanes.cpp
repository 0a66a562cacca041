/*
 * Caches the processor check in a function-local static and reads the environment on each call
 * that passes it; builds for other architectures return false.
 */
#include "engine/audio/effects/EffectLanes.h"

#include <cstdlib>
#include <cstring>

namespace zanfo_aem {

bool EffectLanes() {
#if defined(__x86_64__)
    static const bool supported = __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2");
    if (!supported) return false;
    const char* setting = std::getenv("ZANFO_EFFECT_LANES");
    return !(setting && std::strcmp(setting, "0") == 0);
#else
    return false;
#endif
}

}  // namespace zanfo_aem
