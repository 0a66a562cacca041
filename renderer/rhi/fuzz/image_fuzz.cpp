// Feeds outside bytes to the image decoders: PNG (every layout libpng expands) and JPEG.
#include <cstddef>
#include <cstdint>

#include "renderer/rhi/ImageCodec.h"
#include "renderer/rhi/RenderLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Refusals are logged as warnings; a fuzz run would print one per input.
    static const bool quiet = [] {
        tolm::SetRendererLogLevel(tolm::kLogError);
        return true;
    }();
    (void)quiet;
    if (size > (1 << 20)) return 0;
    tolm::detail::DecodePng(data, size);
    tolm::detail::DecodeJpeg(data, size);
    return 0;
}
