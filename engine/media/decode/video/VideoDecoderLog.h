#pragma once
// Log helpers of the video decoders: every line goes to the central log function as module 3
// with the caller's tag; the scope log (engine/core/log/ScopedFunctionLog.h) at warning level;
// the key-value appender of option strings with chosen separators; the hexadecimal dump of
// packet bytes. Safe from any thread; the scope log belongs to the scope that made it.

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

#include "engine/core/log/ScopedFunctionLog.h"
#include "engine/core/log/UmbLog.h"

// This folder's names for the framework forms of UmbLog.h (module 3, this file and line).
#define VDEC_LOG(level, tag, ...) \
    UMB_LOG((level), ::umb_logger::kModuleFramework, (tag), __VA_ARGS__)
#define VDEC_LOGD(tag, ...) UMB_LOGD(tag, __VA_ARGS__)
#define VDEC_LOGI(tag, ...) UMB_LOGI(tag, __VA_ARGS__)
#define VDEC_LOGW(tag, ...) UMB_LOGW(tag, __VA_ARGS__)
#define VDEC_LOGE(tag, ...) UMB_LOGE(tag, __VA_ARGS__)

namespace zerivo::nerbo::video_detail {

// Scope level of the decoders' Enter/Return lines (warning).
inline constexpr int32_t kScopeLevelWarning = 5;

// key, eq, value; preceded by sep when the stream already holds text. Booleans as 0 or 1,
// one-byte integers as numbers, floats in the stream's default format.
template <typename T>
void AppendKeyValue(std::ostringstream& out, const std::string& sep, const std::string& eq,
                    const char* key, const T& value) {
    if (out.tellp() > 0) out << sep;
    out << key << eq;
    if constexpr (std::is_same_v<T, bool>) {
        out << (value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
        out << static_cast<int>(value);
    } else {
        out << value;
    }
}

// Each byte as "%02x ", 16 per line; every full line ends with a newline, a last partial one
// does not. Empty for no bytes.
std::string HexDump(const uint8_t* bytes, int32_t count);

}  // namespace zerivo::nerbo::video_detail

namespace zerivo::nerbo {

// Tag of the video decoders' lines.
inline constexpr const char* kVideoDecoderTag = "video_decoder";

}  // namespace zerivo::nerbo
