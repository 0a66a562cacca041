#pragma once
// The editor's log lines: through the SDK's shared logger (ZanfoSDKLogger) with the SDK levels
// error, warning, info and debug, named by the editor's source file, line and function; the
// message is a printf format. Safe from any thread.

#include <cstdint>

namespace zanfo::detail {

inline constexpr uint64_t kEditorSdkError = 6;
inline constexpr uint64_t kEditorSdkWarning = 5;
inline constexpr uint64_t kEditorSdkInfo = 4;
inline constexpr uint64_t kEditorSdkDebug = 3;

void EditorLog(uint64_t level, const char* file, int32_t line, const char* function,
               const char* format, ...) __attribute__((format(printf, 5, 6)));

}  // namespace zanfo::detail

#define ZANFO_EDITOR_LOGE(...)                                                                 \
    ::zanfo::detail::EditorLog(::zanfo::detail::kEditorSdkError, __FILE__, __LINE__, __func__, \
                               __VA_ARGS__)
#define ZANFO_EDITOR_LOGW(...)                                                                   \
    ::zanfo::detail::EditorLog(::zanfo::detail::kEditorSdkWarning, __FILE__, __LINE__, __func__, \
                               __VA_ARGS__)
#define ZANFO_EDITOR_LOGI(...)                                                                \
    ::zanfo::detail::EditorLog(::zanfo::detail::kEditorSdkInfo, __FILE__, __LINE__, __func__, \
                               __VA_ARGS__)
