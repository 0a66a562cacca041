#pragma once
// VideoEncoderInfo: what the encoder factory and the encoders' constructors receive: the codec
// type and a settings map with the keys "stream_label" (text), "ssrc" (unsigned decimal) and
// "h264_infinite_gop" ("true" turns the software encoder's IDR interval off). A plain value.

#include <cstdint>
#include <map>
#include <string>

namespace zerivo::nerbo {

struct VideoEncoderInfo {
    int32_t codecType = 0;  // 3 H.264, 4 HEVC, 0 neither
    std::map<std::string, std::string> settings;
};

}  // namespace zerivo::nerbo
