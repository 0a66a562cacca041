#pragma once
// Log helpers of the media pools: every line goes to the central log function as module 3 with
// the caller's tag. Safe from any thread.

#include "engine/core/log/UmbLog.h"

#define POOL_LOG(level, tag, ...) \
    UMB_LOG((level), ::umb_logger::kModuleFramework, (tag), __VA_ARGS__)
#define POOL_LOGD(tag, ...) POOL_LOG(::umb_logger::kLevelDebug, tag, __VA_ARGS__)
#define POOL_LOGI(tag, ...) POOL_LOG(::umb_logger::kLevelInfo, tag, __VA_ARGS__)
#define POOL_LOGW(tag, ...) POOL_LOG(::umb_logger::kLevelWarning, tag, __VA_ARGS__)
#define POOL_LOGE(tag, ...) POOL_LOG(::umb_logger::kLevelError, tag, __VA_ARGS__)
