#pragma once
// The log lines of MediaSourceService: unit "media_source_service", tag "media_source_service",
// module 3. Keyed values follow the message as " key:value " fragments. Private to its sources.

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"

#define MSS_LOG(level, ...)                                                                 \
    UMB_LOG_AS(::umb_logger::level, ::umb_logger::kModuleFramework, "media_source_service", \
               "media_source_service", __VA_ARGS__)
#define MSS_LOGD(...) MSS_LOG(kLevelDebug, __VA_ARGS__)
#define MSS_LOGI(...) MSS_LOG(kLevelInfo, __VA_ARGS__)
#define MSS_LOGW(...) MSS_LOG(kLevelWarning, __VA_ARGS__)
#define MSS_LOGE(...) MSS_LOG(kLevelError, __VA_ARGS__)
