#pragma once
// Log helpers of the audio decoders: every line goes to the central log function as module 3 with
// the caller's tag. Safe from any thread.

#include "engine/core/log/UmbLog.h"

#define ADEC_LOG(level, tag, ...) \
    UMB_LOG((level), ::umb_logger::kModuleFramework, (tag), __VA_ARGS__)
#define ADEC_LOGD(tag, ...) ADEC_LOG(::umb_logger::kLevelDebug, tag, __VA_ARGS__)
#define ADEC_LOGI(tag, ...) ADEC_LOG(::umb_logger::kLevelInfo, tag, __VA_ARGS__)
#define ADEC_LOGW(tag, ...) ADEC_LOG(::umb_logger::kLevelWarning, tag, __VA_ARGS__)
#define ADEC_LOGE(tag, ...) ADEC_LOG(::umb_logger::kLevelError, tag, __VA_ARGS__)
