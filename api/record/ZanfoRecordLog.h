#pragma once
// Log lines of the recording layer: through the SDK's shared logger (ZanfoSDKLogger) with SDK
// levels 2 verbose, 3 debug, 4 info, 5 warning, 6 error, named by the source file, line and
// function; the message is a printf format. Safe from any thread; never fails.

#include <cstdint>

#include "sdk/ZanfoSDKLogger.h"

namespace zanfo::record_detail {

inline constexpr uint64_t kRecordSdkVerbose = 2;
inline constexpr uint64_t kRecordSdkDebug = 3;
inline constexpr uint64_t kRecordSdkInfo = 4;
inline constexpr uint64_t kRecordSdkWarning = 5;
inline constexpr uint64_t kRecordSdkError = 6;

}  // namespace zanfo::record_detail

#define ZANFO_RECORD_LOG(level, ...) \
    ::zanfo::ZanfoSDKLogger::LogFormat((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define ZANFO_RECORD_LOGE(...) \
    ZANFO_RECORD_LOG(::zanfo::record_detail::kRecordSdkError, __VA_ARGS__)
#define ZANFO_RECORD_LOGW(...) \
    ZANFO_RECORD_LOG(::zanfo::record_detail::kRecordSdkWarning, __VA_ARGS__)
#define ZANFO_RECORD_LOGI(...) ZANFO_RECORD_LOG(::zanfo::record_detail::kRecordSdkInfo, __VA_ARGS__)
#define ZANFO_RECORD_LOGD(...) \
    ZANFO_RECORD_LOG(::zanfo::record_detail::kRecordSdkDebug, __VA_ARGS__)
#define ZANFO_RECORD_LOGV(...) \
    ZANFO_RECORD_LOG(::zanfo::record_detail::kRecordSdkVerbose, __VA_ARGS__)
