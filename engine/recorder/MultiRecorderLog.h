#pragma once
// The log lines of MultiRecorderService: source unit "multi_recorder_service", tag
// "RecorderService", at the levels below. Private to the service's sources.

#include "engine/core/log/LogTypes.h"
#include "engine/core/log/UmbLog.h"

namespace zerivo::nerbo::multi_recorder_log {

inline constexpr int32_t kMrsDebug = ::umb_logger::kLevelDebug;
inline constexpr int32_t kMrsInfo = ::umb_logger::kLevelInfo;
inline constexpr int32_t kMrsWarning = ::umb_logger::kLevelWarning;
inline constexpr int32_t kMrsError = ::umb_logger::kLevelError;

}  // namespace zerivo::nerbo::multi_recorder_log

#define MRS_LOG(level, ...)                                                                \
    UMB_LOG_AS(::zerivo::nerbo::multi_recorder_log::level, ::umb_logger::kModuleFramework, \
               "multi_recorder_service", "RecorderService", __VA_ARGS__)
