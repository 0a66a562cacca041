#pragma once
// Log helpers of the container and bitstream code: every line goes to the central log function
// as module 3 with the caller's tag. Safe from any thread.

#include "engine/core/log/UmbLog.h"

#define CONTAINER_LOG(level, tag, ...) \
    UMB_LOG((level), ::umb_logger::kModuleFramework, (tag), __VA_ARGS__)
#define CONTAINER_LOGD(tag, ...) CONTAINER_LOG(::umb_logger::kLevelDebug, tag, __VA_ARGS__)
#define CONTAINER_LOGI(tag, ...) CONTAINER_LOG(::umb_logger::kLevelInfo, tag, __VA_ARGS__)
#define CONTAINER_LOGW(tag, ...) CONTAINER_LOG(::umb_logger::kLevelWarning, tag, __VA_ARGS__)
#define CONTAINER_LOGE(tag, ...) CONTAINER_LOG(::umb_logger::kLevelError, tag, __VA_ARGS__)
