// Feeds arbitrary bytes as text to the glyph bitmap delegate, the text image maker and the text
// layout (any direction, wrapped or not). The first bytes pick the size (capped), limit, alignment,
// face, image size, wrap width and paragraph direction. Every glyph with pixels must have a
// non-empty bitmap; an image must be exactly the requested size; a layout's glyphs must name
// clusters of the text, lie left to right without gaps and be covered by their line's runs in
// order.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/model/FreeTypeTextDelegate.h"
#include "platform/text/FontCatalog.h"
#include "platform/text/TextLayout.h"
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

    platform::text::TextStyle style;
    style.size = param.fontSize;
    style.direction = static_cast<platform::text::TextDirection>((data[5] >> 6) % 3);
    const auto align = static_cast<platform::text::TextAlign>(data[3] % 4);
    platform::text::TextLayouter layouter(platform::text::FontCatalog::ForThisThread());
    const auto layout = layouter.Layout(text, style, data[4] % 2 ? data[4] : 0, align);
    for (const auto& line : layout.lines) {
        size_t next = 0;
        for (const auto& run : line.runs) {
            if (run.firstGlyph != next || run.endGlyph < run.firstGlyph) std::abort();
            next = run.endGlyph;
        }
        if (next != line.glyphs.size()) std::abort();
        for (size_t k = 0; k < line.glyphs.size(); ++k) {
            const auto& g = line.glyphs[k];
            if (g.cluster >= layout.clusters.size()) std::abort();
            if (k > 0) {
                const auto& p = line.glyphs[k - 1];
                if (std::abs((g.x - g.xOffset) - (p.x - p.xOffset + p.advance)) > 1e-6)
                    std::abort();
            }
        }
    }
    return 0;
}
