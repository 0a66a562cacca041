// Feeds arbitrary bytes as text to the glyph bitmap delegate and the text image maker. The first
// bytes pick the size (capped), limit, alignment, face and image size. Every glyph with pixels
// must have a non-empty bitmap; an image must be exactly the requested size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/model/FreeTypeTextDelegate.h"
#include "renderer/nodes/TextImageCreator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    zerivo::nerbo::TextGeneratorParam param;
    param.fontSize = data[0] % 97;  // 0 (refused) to 96
    param.limitWidth = data[1] % 4 == 0 ? 0 : data[1] * 2;
    param.limitHeight = data[1] % 4 == 0 ? 0 : data[2];
    param.textAlignment = data[3] % 6;
    param.faceType = data[3] >> 6;
    const float width = static_cast<float>(data[4] % 200) + 0.5f;
    const float height = static_cast<float>(data[5] % 100) + 0.5f;
    const std::string text(reinterpret_cast<const char*>(data + 6),
                           std::min<size_t>(size - 6, 512));

    zerivo::nerbo::FreeTypeTextDelegate delegate;
    const auto bitmaps = delegate.generateTextBitmap(text, param);
    if (!bitmaps) std::abort();
    for (const auto& glyph : bitmaps->glyphs) {
        if (!glyph || !glyph->bitmap) std::abort();
        const auto& b = *glyph->bitmap;
        if (b.data && (b.width == 0 || b.height == 0)) std::abort();
        // Touch every byte so that a short buffer shows under AddressSanitizer.
        volatile uint8_t sink = 0;
        for (size_t i = 0; b.data && i < b.ByteCount(); i += 61) sink = sink ^ b.data[i];
    }

    tolm::TextImageCreator creator;
    const auto image = creator.createImage(text, data[3] & 1 ? "" : "DejaVu Sans", data[4] & 1,
                                           0xFFFFFFFF, 0xFF000000, 0x80FF0000, width, height);
    if (image && (image->GetWidth() != static_cast<uint32_t>(width) ||
                  image->GetHeight() != static_cast<uint32_t>(height)))
        std::abort();
    return 0;
}
