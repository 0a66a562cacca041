#pragma once
// The log lines of SingleRecorderService: source unit "single_recorder_service", tag
// "RecorderService", at the levels below. Private to the service's sources.

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo::single_recorder_log {

inline constexpr int32_t kSrsDebug = ::umb_logger::kLevelDebug;
inline constexpr int32_t kSrsInfo = ::umb_logger::kLevelInfo;
inline constexpr int32_t kSrsWarning = ::umb_logger::kLevelWarning;
inline constexpr int32_t kSrsError = ::umb_logger::kLevelError;

}  // namespace zerivo::nerbo::single_recorder_log

#define SRS_LOG(level, ...)                                                                 \
    UMB_LOG_AS(::zerivo::nerbo::single_recorder_log::level, ::umb_logger::kModuleFramework, \
               "single_recorder_service", "RecorderService", __VA_ARGS__)
