#pragma once
// The editor's log lines: through the SDK's shared logger (ZanfoSDKLogger) with the SDK levels
// error, warning, info and debug, named by the editor's source file, line and function; the
// message is a printf format. Safe from any thread.

#include <cstdint>

#include "sdk/ZanfoSDKLogger.h"

namespace zanfo::detail {

inline constexpr uint64_t kEditorSdkError = 6;
inline constexpr uint64_t kEditorSdkWarning = 5;
inline constexpr uint64_t kEditorSdkInfo = 4;
inline constexpr uint64_t kEditorSdkDebug = 3;

}  // namespace zanfo::detail

#define ZANFO_EDITOR_LOGE(...)                                                               \
    ::zanfo::ZanfoSDKLogger::LogFormat(::zanfo::detail::kEditorSdkError, __FILE__, __LINE__, \
                                       __func__, __VA_ARGS__)
#define ZANFO_EDITOR_LOGW(...)                                                                 \
    ::zanfo::ZanfoSDKLogger::LogFormat(::zanfo::detail::kEditorSdkWarning, __FILE__, __LINE__, \
                                       __func__, __VA_ARGS__)
#define ZANFO_EDITOR_LOGI(...)                                                              \
    ::zanfo::ZanfoSDKLogger::LogFormat(::zanfo::detail::kEditorSdkInfo, __FILE__, __LINE__, \
                                       __func__, __VA_ARGS__)
