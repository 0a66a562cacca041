#include "engine/model/FreeTypeTextDelegate.h"

#include <algorithm>
#include <cmath>

#include "platform/text/FontCatalog.h"
#include "platform/text/GlyphPainter.h"
#include "platform/text/TextLayout.h"
#include "platform/text/Utf8.h"

namespace zerivo::nerbo {
namespace {

using platform::text::FontCatalog;
using platform::text::TextAlign;
using platform::text::TextLayouter;
using platform::text::TextLayoutResult;
using platform::text::TextStyle;

constexpr double kLabelSize = 100.0;
constexpr double kMinScale = 0.1;
constexpr double kConstraintWidth = 10000.0;

TextAlign AlignOf(int32_t code) {
    return code == 2 ? TextAlign::kCenter : code == 4 ? TextAlign::kRight : TextAlign::kLeft;
}

TextStyle StyleOf(const TextGeneratorParam& param, double size) {
    TextStyle style;
    style.family = param.fontName;
    // Face type applies to the default face only.
    style.bold = param.fontName.empty() && (param.faceType & 1);
    style.italic = param.fontName.empty() && (param.faceType & 2);
    style.size = size;
    return style;
}

double LabelFit(TextLayouter& layouter, const std::string& text, const TextGeneratorParam& param) {
    const auto fits = [&](double factor) {
        const TextLayoutResult r = layouter.Layout(text, StyleOf(param, kLabelSize * factor),
                                                   param.limitWidth, TextAlign::kLeft);
        return r.height <= param.limitHeight;
    };
    if (fits(1.0)) return kLabelSize;
    double lo = kMinScale;
    double hi = 1.0;
    if (!fits(lo)) return kLabelSize * kMinScale;
    for (int i = 0; i < 14; ++i) {
        const double mid = (lo + hi) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return kLabelSize * lo;
}

bool BadInput(const std::string& text, const TextGeneratorParam& param) {
    return text.empty() || param.fontSize <= 0 || !platform::text::IsValidUtf8(text);
}

}  // namespace

double FreeTypeTextDelegate::LabelFitSize(const std::string& text,
                                          const TextGeneratorParam& param) {
    if (BadInput(text, param)) return 0;
    if (param.limitWidth <= 0 || param.limitHeight <= 0) return param.fontSize;
    TextLayouter layouter(FontCatalog::ForThisThread());
    return LabelFit(layouter, text, param);
}

std::shared_ptr<TextBitmapData> FreeTypeTextDelegate::generateTextBitmap(
    const std::string& text, const TextGeneratorParam& param) {
    auto data = std::make_shared<TextBitmapData>();
    if (BadInput(text, param)) return data;
    TextLayouter layouter(FontCatalog::ForThisThread());
    const bool limited = param.limitWidth > 0 && param.limitHeight > 0;
    double size = limited ? LabelFit(layouter, text, param) : param.fontSize;
    const TextAlign align = AlignOf(param.textAlignment);

    TextLayoutResult layout = layouter.Layout(text, StyleOf(param, size), kConstraintWidth, align);
    // Shaped advances are rounded to 1/64 pixel, so a scaled layout can come out a hair too wide:
    // a few more, slightly stronger shrinks keep the rectangle within the limit.
    for (int pass = 0; pass < 4 && limited && layout.width > 0 && layout.height > 0 &&
                       (layout.width > param.limitWidth || layout.height > param.limitHeight);
         ++pass) {
        const double f =
            std::min(param.limitWidth / layout.width, param.limitHeight / layout.height);
        size *= pass == 0 ? f : f * 0.998;
        layout = layouter.Layout(text, StyleOf(param, size), kConstraintWidth, align);
    }
    if (layout.lines.empty()) return data;
    double width = std::ceil(layout.width);
    double height = std::ceil(layout.height);
    // Lines aligned within the rounded width, as the glyph boxes are placed in it.
    for (auto& line : layout.lines) {
        if (align == TextAlign::kCenter) line.x = (width - line.width) / 2;
        if (align == TextAlign::kRight) line.x = width - line.width;
    }

    struct Record {
        std::unique_ptr<TextGlyph> glyph;
        bool reached = false;
        bool dropped = false;
        double firstX = 0;
        double baseline = 0;  // from the bitmap's top
    };
    std::vector<Record> records(layout.clusters.size());
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].glyph = std::make_unique<TextGlyph>();
        records[i].glyph->isEmoji = layout.clusters[i].emoji;
        records[i].glyph->codePoint = layout.clusters[i].codePoint;
    }
    const platform::text::Paint black{0, 0, 0, 255};
    for (const auto& line : layout.lines) {
        const double originY = layout.height - line.baseline;  // baseline, y up
        for (const auto& g : line.glyphs) {
            Record& rec = records[g.cluster];
            if (rec.dropped) continue;
            TesqoBitmap& bitmap = *rec.glyph->bitmap;
            if (!rec.reached) {
                rec.reached = true;
                const auto m = g.face->Metrics(size);
                const double x = line.x + g.x;
                rec.glyph->x = static_cast<float>(x);
                rec.glyph->y = static_cast<float>(originY - m.descent);
                rec.glyph->width = static_cast<float>(g.advance);
                rec.glyph->height = static_cast<float>(m.ascent + m.descent);
                const double w = std::ceil(g.advance);
                const double h = std::ceil(m.ascent + m.descent);
                if (!(w >= 1) || !(h >= 1)) {
                    rec.dropped = true;
                    continue;
                }
                bitmap.width = static_cast<uint32_t>(w);
                bitmap.height = static_cast<uint32_t>(h);
                bitmap.data = TesqoBitmap::Allocate(bitmap.width, bitmap.height);
                if (!bitmap.data) {
                    rec.dropped = true;
                    continue;
                }
                rec.firstX = x;
                rec.baseline = h - m.descent;
                width = std::max(width, std::ceil(x + g.advance));
                height = std::max(height, std::ceil(originY - m.descent + m.ascent + m.descent));
            }
            if (!g.visible) continue;
            const platform::text::RgbaTarget target{
                bitmap.data.get(), static_cast<int>(bitmap.width), static_cast<int>(bitmap.height),
                static_cast<size_t>(bitmap.width) * 4};
            platform::text::GlyphPainter::Draw(*g.face, g.glyph, size, line.x + g.x - rec.firstX,
                                               rec.baseline - g.yOffset, black, target);
        }
    }
    data->width = static_cast<float>(width);
    data->height = static_cast<float>(height);
    for (Record& rec : records)
        if (!rec.dropped) data->glyphs.push_back(std::move(rec.glyph));
    return data;
}

}  // namespace zerivo::nerbo
