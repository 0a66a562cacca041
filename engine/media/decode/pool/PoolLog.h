#pragma once
// Log helpers of the media pools: every line goes to the central log function as module 3 with
// the caller's tag. Safe from any thread.

#include "engine/core/log/UmbLog.h"

// This folder's names for the framework forms of UmbLog.h (module 3, this file and line).
#define POOL_LOG(level, tag, ...) \
    UMB_LOG((level), ::umb_logger::kModuleFramework, (tag), __VA_ARGS__)
#define POOL_LOGD(tag, ...) UMB_LOGD(tag, __VA_ARGS__)
#define POOL_LOGI(tag, ...) UMB_LOGI(tag, __VA_ARGS__)
#define POOL_LOGW(tag, ...) UMB_LOGW(tag, __VA_ARGS__)
#define POOL_LOGE(tag, ...) UMB_LOGE(tag, __VA_ARGS__)

namespace zerivo::nerbo {

// Tags of the pools' lines and of their frame caches' lines.
inline constexpr const char* kMediaPoolTag = "media_pool";
inline constexpr const char* kMediaPoolCacheTag = "media_pool_cache";

}  // namespace zerivo::nerbo
