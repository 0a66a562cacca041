/*
 * Turns a caption's text into positioned glyph boxes whose bitmaps are distance fields. Both entry
 * points first have the font size and text limits checked and turned into a request plus a scale,
 * then let the text generator lay the text out at the reference size and pad and scale the boxes.
 * A full layout then swaps each glyph's pixels for a field from the shared cache, while a relayout
 * skips the cache and pairs the new boxes by index with the glyphs the caption already holds. A
 * relayout therefore needs an earlier layout with the same number of glyphs. The results are kept
 * in the caption, not here.
 */
#include "engine/editor/native/CaptionLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "engine/core/log/UmbLog.h"
#include "engine/editor/native/NativeEditorSupport.h"
#include "engine/model/Caption.h"
#include "engine/model/TextGenerator.h"

namespace zerivo::nerbo {
namespace {

// Far beyond any display; keeps every scaled box finite.
constexpr float kMaxFontSize = 16384.0f;

// One side of the generation box: 0 for no limit, -1 when the side cannot be used.
int32_t BoxSide(float limit, float scale, bool relayout) {
    if (!std::isfinite(limit) || limit < 0) return -1;
    if (limit == 0) return 0;
    // Converts the limit to reference units. A limit of 100.25 at font size 36 (scale 0.5) is
    // 200.5 units, which gives 201 for a full layout and 200 for a relayout.
    const double units = static_cast<double>(limit) / scale;
    const double side = relayout ? std::trunc(units) : std::ceil(units);
    // A set limit truncated to 0 must not pass, because 0 means no limit to the generator request.
    // The upper bound keeps the cast to int32_t defined.
    if (!(side >= 1) || side > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(side);
}

}  // namespace

int32_t CaptionLayout::MakeRequest(const Caption& caption, bool relayout,
                                   TextGeneratorParam* request, float* scale) {
    const FontStyle& style = caption.getFontStyle();
    // Written as negated comparisons so that NaN, which fails every comparison, is refused too.
    if (!(style.fontSize > 0) || !(style.fontSize <= kMaxFontSize)) {
        UMB_LOGE(kNativeEditorTag, "caption font size %f is not usable", style.fontSize);
        return kBadSize;
    }
    const float s = style.fontSize / static_cast<float>(kReferenceSize);
    const tolm::Vec2 limit = caption.getTextLimitSize();
    const int32_t boxW = BoxSide(limit.x, s, relayout);
    const int32_t boxH = BoxSide(limit.y, s, relayout);
    if (boxW < 0 || boxH < 0) {
        UMB_LOGE(kNativeEditorTag, "caption text box %f x %f at font size %f is not usable",
                 limit.x, limit.y, style.fontSize);
        return kBadSize;
    }
    // Nothing is written to the outputs until all checks have passed. The request keeps the fixed
    // reference size, and the real font size travels in the scale alone: 36 gives 0.5.
    request->textAlignment = caption.getTextAlignment();
    request->fontName = style.fontPath;
    request->faceType = style.typeface;
    request->fontSize = kReferenceSize;
    request->limitWidth = boxW;
    request->limitHeight = boxH;
    request->layoutOnly = relayout;
    *scale = s;
    return 0;
}

bool CaptionLayout::HasBitmap(const TextGlyph& glyph) {
    return glyph.bitmap && glyph.bitmap->data && glyph.bitmap->width > 0 &&
           glyph.bitmap->height > 0;
}

// Changes the layout in place, so it must run once per layout; a second run would pad and scale
// the boxes again. It also has to run while the glyphs still hold their drawn bitmaps, since the
// growth is derived from the first one's width.
void CaptionLayout::ScaleGlyphLayout(TextBitmapData& layout, float margin, float border,
                                     float scale) {
    if (layout.glyphs.empty()) return;
    const float pad = std::max(margin, border);
    // The ratio converts the border from bitmap pixels to layout units. A first glyph 30 units
    // wide with a 60-pixel bitmap gives 0.5, so a border of 12 grows each side by 6. Without
    // pixels in the first glyph the ratio stays 1.
    float ratio = 1.0f;
    const TextGlyph& first = *layout.glyphs.front();
    if (HasBitmap(first))
        ratio = first.bitmapRect().width / static_cast<float>(first.bitmap->width);
    const float grow = ratio * border;
    for (auto& glyph : layout.glyphs) {
        TextGlyph& g = *glyph;
        g.x += pad;
        g.y += pad;
        // Box and ink grow alike, so the ink keeps its offset from the box.
        if (HasBitmap(g)) {
            // The box grows around its centre: with x 10, width 40, pad 16, grow 12 and scale 0.5,
            // x ends at (10 + 16 - 12) * 0.5 = 7 and the width at (40 + 24) * 0.5 = 32.
            g.x -= grow;
            g.y -= grow;
            g.width += 2 * grow;
            g.height += 2 * grow;
            // An empty ink box stays empty; growing it would claim ink where there is none.
            if (g.inkWidth > 0 && g.inkHeight > 0) {
                g.inkWidth += 2 * grow;
                g.inkHeight += 2 * grow;
            }
        }
        g.x *= scale;
        g.y *= scale;
        g.width *= scale;
        g.height *= scale;
        g.inkLeft *= scale;
        g.inkBottom *= scale;
        g.inkWidth *= scale;
        g.inkHeight *= scale;
    }
    layout.width = (layout.width + 2 * pad) * scale;
    layout.height = (layout.height + 2 * pad) * scale;
}

void CaptionLayout::FetchGlyphSdfs(SdfManager& cache, const TextGeneratorParam& request,
                                   TextBitmapData& layout, float margin, float border,
                                   float scale) {
    ScaleGlyphLayout(layout, margin, border, scale);
    // Every request goes out before the first wait, so the workers share the glyphs.
    std::vector<SdfManager::Future> fields;
    fields.reserve(layout.glyphs.size());
    for (const auto& glyph : layout.glyphs) {
        if (!HasBitmap(*glyph)) continue;
        // The key is built from the request and the code point, so glyphs with code point 0 cannot
        // be told apart by it; the last argument is false for them.
        const std::string key = SdfManager::makeGlyphKey(request, glyph->codePoint);
        fields.push_back(cache.requestGlyphSdf(key, glyph->bitmap, glyph->codePoint != 0));
    }
    // Futures hold no glyph index. They match up because both loops skip by the same HasBitmap
    // test in the same order, so the first loop must not change any bitmap.
    size_t next = 0;
    for (auto& glyph : layout.glyphs) {
        if (!HasBitmap(*glyph)) continue;
        SdfManager::Bitmap field = fields[next++].get();
        // A null field becomes an empty bitmap object, so the glyph's pointer is never left null.
        glyph->bitmap = field ? std::move(field) : std::make_shared<TesqoBitmap>();
    }
}

int32_t CaptionLayout::Generate(Caption& caption, SdfManager& cache, float border,
                                int32_t displayWidth, int32_t displayHeight) {
    caption.prepareTextGeneratorData(static_cast<float>(displayWidth),
                                     static_cast<float>(displayHeight));
    TextGeneratorParam request;
    float scale = 0;
    if (const int32_t rc = MakeRequest(caption, false, &request, &scale); rc != 0) return rc;
    TextGenerator generator(request.fontName);
    std::shared_ptr<TextBitmapData> layout =
        generator.generate(caption.getText(), request, caption.getTextGeneratorDelegate());
    if (!layout || layout->glyphs.empty()) {
        UMB_LOGE(kNativeEditorTag, "add caption generate fon layout data error on path: %s",
                 BaseName(request.fontName).c_str());
        return kNoLayout;
    }
    FetchGlyphSdfs(cache, request, *layout, kMargin, border, scale);
    // Reached once every field is in place, so a failed layout never replaces the caption's
    // bitmap. The margin is handed over in scaled units: 8 at font size 36.
    caption.setTextBitmapData(layout, scale * kMargin);
    caption.prepareRenderData(static_cast<float>(displayWidth), static_cast<float>(displayHeight));
    return 0;
}

int32_t CaptionLayout::Relayout(Caption& caption, float border) {
    TextGeneratorParam request;
    float scale = 0;
    if (const int32_t rc = MakeRequest(caption, true, &request, &scale); rc != 0) return rc;
    const std::shared_ptr<TextBitmapData> current = caption.getTextBitmapData();
    TextGenerator generator(request.fontName);
    std::shared_ptr<TextBitmapData> layout =
        generator.generate(caption.getText(), request, caption.getTextGeneratorDelegate());
    if (!layout || layout->glyphs.empty()) {
        UMB_LOGE(kNativeEditorTag, "caption relayout generated no glyphs on path: %s",
                 BaseName(request.fontName).c_str());
        return kNoLayout;
    }
    // Boxes and glyphs are paired by index below, so unequal counts would read past the end or
    // leave glyphs without a box.
    if (!current || current->glyphs.size() != layout->glyphs.size()) return kGlyphCountChanged;
    ScaleGlyphLayout(*layout, kMargin, border, scale);
    // A new bitmap with the new boxes and the current fields: the bitmap already handed to the
    // editor service is never written to.
    auto moved = std::make_shared<TextBitmapData>();
    moved->width = layout->width;
    moved->height = layout->height;
    moved->glyphs.reserve(layout->glyphs.size());
    for (size_t i = 0; i < layout->glyphs.size(); ++i) {
        const TextGlyph& from = *layout->glyphs[i];
        const TextGlyph& kept = *current->glyphs[i];
        auto glyph = std::make_unique<TextGlyph>();
        glyph->x = from.x;
        glyph->y = from.y;
        glyph->width = from.width;
        glyph->height = from.height;
        glyph->inkLeft = from.inkLeft;
        glyph->inkBottom = from.inkBottom;
        glyph->inkWidth = from.inkWidth;
        glyph->inkHeight = from.inkHeight;
        // What the glyph shows comes from the current layout, and the field is shared with it
        // rather than copied.
        glyph->isEmoji = kept.isEmoji;
        glyph->bitmap = kept.bitmap;
        glyph->codePoint = kept.codePoint;
        moved->glyphs.push_back(std::move(glyph));
    }
    caption.setTextBitmapData(std::move(moved), scale * kMargin);
    return 0;
}

// The key names, fontSylte included, are literal text, so anything that parses this line has to
// match them as they stand.
std::string CaptionLayout::Describe(const Caption& caption) {
    const tolm::Vec2 position = caption.getPosition();
    const FontStyle& style = caption.getFontStyle();
    std::ostringstream out;
    out << "id=" << caption.getId() << "&startTime=" << caption.getStartTime()
        << "&duration=" << caption.getDuration() << "&rotate=" << caption.getRotate()
        << "&scale=" << caption.getScale() << "&text=&position=(" << position.x << "," << position.y
        << ")&fontSylte=(fontPath:" << BaseName(style.fontPath) << ",fontSize:" << style.fontSize
        << ",typeface:" << style.typeface << ")\n";
    return out.str();
}

}  // namespace zerivo::nerbo
