#pragma once
// Log helpers of the media utilities: every line goes to the central log function as the
// framework module with the caller's tag. Safe from any thread.

#include "engine/core/log/UmbLog.h"

#define MEDIA_UTILS_LOGD(tag, ...) UMB_LOGD(tag, __VA_ARGS__)
#define MEDIA_UTILS_LOGI(tag, ...) UMB_LOGI(tag, __VA_ARGS__)
#define MEDIA_UTILS_LOGW(tag, ...) UMB_LOGW(tag, __VA_ARGS__)
#define MEDIA_UTILS_LOGE(tag, ...) UMB_LOGE(tag, __VA_ARGS__)
