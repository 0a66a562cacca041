#pragma once
// The caption of the editor benches: white text with a black outline at 72 px in DejaVu Sans
// (the face the references' drawtext is given), its glyphs laid out by the FreeType text
// generator as 12-px padded distance fields, shown over [start, start + duration) of a
// width x height picture. Null when the text cannot be laid out.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/model/Caption.h"
#include "engine/model/FreeTypeTextDelegate.h"
#include "engine/model/SdfGenerator.h"
#include "engine/model/TextBitmapData.h"

namespace benchsupport {

inline std::shared_ptr<zerivo::nerbo::Caption> MakeBenchCaption(const std::string& text,
                                                                int64_t start, int64_t duration,
                                                                int32_t width, int32_t height) {
    using namespace zerivo::nerbo;
    constexpr uint32_t kPadding = 12;
    FreeTypeTextDelegate delegate;
    TextGeneratorParam param;
    param.fontName = "DejaVu Sans";
    param.fontSize = 72;
    const std::shared_ptr<TextBitmapData> plain = delegate.generateTextBitmap(text, param);
    if (!plain) return nullptr;
    auto data = std::make_shared<TextBitmapData>();
    data->width = plain->width + 2 * kPadding;
    data->height = plain->height + 2 * kPadding;
    SdfGenerator generator;
    for (const auto& glyph : plain->glyphs) {
        const TesqoBitmap& bitmap = *glyph->bitmap;
        if (!bitmap.data) continue;
        auto field = std::make_unique<TextGlyph>();
        field->bitmap = std::make_shared<TesqoBitmap>(
            bitmap.width + 2 * kPadding, bitmap.height + 2 * kPadding,
            generator.generate(bitmap.data.get(), bitmap.width, bitmap.height, kPadding));
        field->x = glyph->bitmapRect().x;
        field->y = glyph->bitmapRect().y;
        field->width = float(field->bitmap->width);
        field->height = float(field->bitmap->height);
        data->glyphs.push_back(std::move(field));
    }
    auto caption = std::make_shared<Caption>();
    caption->setText(text);
    caption->setStartTime(start);
    caption->setDuration(duration);
    caption->setColor(Color(1, 1, 1, 1));
    caption->setOutlineWidth(12.8f);
    caption->setOutlineColor(Color(0, 0, 0, 1));
    caption->setTextBitmapData(data, 1.0f);
    caption->prepareRenderData(float(width), float(height));
    return caption;
}

}  // namespace benchsupport
