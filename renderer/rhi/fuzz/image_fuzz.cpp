// Feeds outside bytes to the image decoders: PNG (every layout libpng expands) and JPEG.
#include <cstddef>
#include <cstdint>

#include "renderer/rhi/ImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    tolm::detail::DecodePng(data, size);
    tolm::detail::DecodeJpeg(data, size);
    return 0;
}
