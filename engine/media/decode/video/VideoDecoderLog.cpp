/*
 * Formats raw bytes as hexadecimal text for log lines.
 */
#include "engine/media/decode/video/VideoDecoderLog.h"

#include <cstdio>

namespace zerivo::nerbo::video_detail {

std::string HexDump(const uint8_t* bytes, int32_t count) {
    std::string out;
    if (!bytes || count <= 0) return out;
    // Three characters per byte plus one newline per full line: 20 bytes need 60 + 1 = 61.
    out.reserve(size_t(count) * 3 + size_t(count) / 16);
    for (int32_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%02x ", bytes[i]);
        out += hex;
        if (i % 16 == 15) out += '\n';
    }
    return out;
}

}  // namespace zerivo::nerbo::video_detail
