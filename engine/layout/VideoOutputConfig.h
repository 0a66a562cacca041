#pragma once
// VideoOutputConfig: size and format of the multi-source recorder's recorded picture, compared
// field by field. Pixel format 9 is the encoder's I420; the pixel-buffer flag is set when the
// encoder takes pooled pixel buffers. A plain value.

#include <cstdint>

namespace zerivo::nerbo {

struct VideoOutputConfig {
    uint32_t width = 1;
    uint32_t height = 1;
    uint16_t frameRate = 30;
    uint16_t rotation = 0;  // the encoder's rotation, degrees
    uint32_t pixelFormat = 9;
    uint8_t pixelBuffer = 0;

    bool operator==(const VideoOutputConfig&) const = default;
};

}  // namespace zerivo::nerbo
