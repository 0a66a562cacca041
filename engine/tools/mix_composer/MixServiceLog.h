#pragma once
// Log tags of the mix service, the CPU compositor and the mix composer's function interface.

#include <cstdint>

namespace zerivo::nerbo {

inline constexpr const char* kMixServiceTag = "mix_plugin";
inline constexpr const char* kMixComposeTag = "TAG_MIX_COMPOSE_SERVICE";
// The CPU compositor and its plugin.
inline constexpr const char* kMixCpuComposeTag = "mix_cpu_compose";
// Scope level of the service's operation logs (info).
inline constexpr int32_t kMixScopeLevel = 4;

}  // namespace zerivo::nerbo
