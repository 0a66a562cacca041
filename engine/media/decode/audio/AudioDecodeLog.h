#pragma once
// Log helpers of the audio decoders: every line goes to the central log function as module 3 with
// the caller's tag. Safe from any thread.

#include "engine/core/log/UmbLog.h"

// This folder's names for the framework forms of UmbLog.h (module 3, this file and line).
#define ADEC_LOG(level, tag, ...) \
    UMB_LOG((level), ::umb_logger::kModuleFramework, (tag), __VA_ARGS__)
#define ADEC_LOGD(tag, ...) UMB_LOGD(tag, __VA_ARGS__)
#define ADEC_LOGI(tag, ...) UMB_LOGI(tag, __VA_ARGS__)
#define ADEC_LOGW(tag, ...) UMB_LOGW(tag, __VA_ARGS__)
#define ADEC_LOGE(tag, ...) UMB_LOGE(tag, __VA_ARGS__)

namespace zerivo::nerbo {

// Tag of the audio decoders' lines.
inline constexpr const char* kAudioDecoderTag = "audio_decoder";

}  // namespace zerivo::nerbo
