/*
 * Turns a string and its text parameters into glyph records with boxes and bitmaps, in passes over
 * one final layout. The size is settled first, then each cluster gets a box from its first glyph,
 * the union of its glyphs' ink, a bitmap of that union and finally the drawing. The passes share a
 * list of records indexed by cluster, whose flags tell later passes what to skip. Their order
 * matters: the ink must be complete before a bitmap is sized, and the bitmap must exist before it
 * is drawn into. Ink is held y down from the top of the text, boxes y up from its bottom, and the
 * layout height converts between them.
 */
#include "engine/model/FreeTypeTextDelegate.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

// With the factors 0.1 to 1 the label fit answers sizes from 10 to 100; the shrink passes in
// generateTextBitmap may still go below 10.
constexpr double kLabelSize = 100.0;
constexpr double kMinScale = 0.1;
// The final layout wraps at this width, not at the limit, so text that wrapped during the fit can
// come out as one long line, which the shrink passes then bring within the limit.
constexpr double kConstraintWidth = 10000.0;

// Codes other than 2 and 4 fall back to left alignment.
TextAlign AlignOf(int32_t code) {
    return code == 2 ? TextAlign::kCenter : code == 4 ? TextAlign::kRight : TextAlign::kLeft;
}

// Bit 0 of the face type is bold and bit 1 italic, so 3 asks for both; a named font ignores the
// two bits.
TextStyle StyleOf(const TextGeneratorParam& param, double size) {
    TextStyle style;
    style.family = param.fontName;
    // Face type applies to the default face only.
    style.bold = param.fontName.empty() && (param.faceType & 1);
    style.italic = param.fontName.empty() && (param.faceType & 2);
    style.size = size;
    return style;
}

// Bisects the factor on the assumption that the wrapped height grows with the size. Only the
// height is tested, since the wrap at the limit width is left to the layouter.
double LabelFit(TextLayouter& layouter, const std::string& text, const TextGeneratorParam& param) {
    const auto fits = [&](double factor) {
        const TextLayoutResult r = layouter.Layout(text, StyleOf(param, kLabelSize * factor),
                                                   param.limitWidth, TextAlign::kLeft);
        return r.height <= param.limitHeight;
    };
    // Trying full size first spares the search for short texts and sets up its invariant: from
    // here on hi is a factor that does not fit.
    if (fits(1.0)) return kLabelSize;
    double lo = kMinScale;
    double hi = 1.0;
    // Even the smallest size is too tall: it is returned all the same, so a caller cannot take the
    // answer as proof of a fit.
    if (!fits(lo)) return kLabelSize * kMinScale;
    // Each round halves the interval, the first testing 0.55, that is size 55. After 14 rounds the
    // width 0.9 is down to about 0.00005, or 0.005 in size. lo moves only to factors that passed,
    // so returning it gives a size that was tested.
    for (int i = 0; i < 14; ++i) {
        const double mid = (lo + hi) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return kLabelSize * lo;
}

// The font size must be above 0 even when a limit is set and the size itself comes from the fit.
bool BadInput(const std::string& text, const TextGeneratorParam& param) {
    return text.empty() || param.fontSize <= 0 || !platform::text::IsValidUtf8(text);
}

}  // namespace

// Without a usable limit the parameter's own size is the answer. With one, the result is the size
// before generateTextBitmap's shrink passes, so the drawn size can be smaller.
double FreeTypeTextDelegate::LabelFitSize(const std::string& text,
                                          const TextGeneratorParam& param) {
    if (BadInput(text, param)) return 0;
    if (param.limitWidth <= 0 || param.limitHeight <= 0) return param.fontSize;
    TextLayouter layouter(FontCatalog::ForThisThread());
    return LabelFit(layouter, text, param);
}

// Each return hands back a non-null object; one left at its defaults stands for input that could
// not be laid out.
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
        // The smaller ratio satisfies both sides: a 500 x 50 layout in a 200 x 100 limit gives
        // min(0.4, 2) = 0.4, so size 100 becomes 40. The loop condition keeps zero sides out of
        // these divisions.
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

    // Pens and baselines land on whole pixels of the text's frame (y down from its top), as
    // GlyphPainter draws them, so each glyph's ink box is known before anything is drawn.
    struct Record {
        // What the passes know of one cluster. reached means that some glyph belongs to it,
        // dropped that it is left out of the result; the two differ, as a cluster that was never
        // reached is still returned.
        std::unique_ptr<TextGlyph> glyph;
        bool reached = false;
        bool dropped = false;
        double boxW = 0, boxH = 0;           // the first glyph's box, rounded up
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // union of the glyphs' ink, text frame
    };
    // One record per cluster in the layout's order, so a glyph's cluster number is its index here.
    std::vector<Record> records(layout.clusters.size());
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].glyph = std::make_unique<TextGlyph>();
        records[i].glyph->isEmoji = layout.clusters[i].emoji;
        records[i].glyph->codePoint = layout.clusters[i].codePoint;
    }
    // A cluster's box is that of its first glyph in logical order: the leftmost of the cluster in
    // a left-to-right run, the rightmost in a right-to-left one (marks come before their base).
    std::vector<const platform::text::PlacedGlyph*> first(records.size(), nullptr);
    // These point into layout.lines, so the layout must not be replaced or its lines resized from
    // here on.
    std::vector<const platform::text::LayoutLine*> firstLine(records.size(), nullptr);
    // An even level keeps the first glyph visited. An odd level, which means right-to-left in the
    // bidirectional algorithm, overwrites it each time, so the last one visited remains.
    for (const auto& line : layout.lines)
        for (const auto& g : line.glyphs)
            if (!first[g.cluster] || (g.level & 1)) {
                first[g.cluster] = &g;
                firstLine[g.cluster] = &line;
            }
    for (size_t i = 0; i < records.size(); ++i) {
        if (!first[i]) continue;
        Record& rec = records[i];
        const auto& g = *first[i];
        const auto& line = *firstLine[i];
        // Example: in a layout 120 high, a baseline 30 below the top lies 90 above the bottom, and
        // with a descent of 8 the box starts at y = 82.
        const double originY = layout.height - line.baseline;  // baseline, y up
        const auto m = g.face->Metrics(size);
        const double x = line.x + g.x;
        rec.reached = true;
        rec.glyph->x = static_cast<float>(x);
        rec.glyph->y = static_cast<float>(originY - m.descent);
        rec.glyph->width = static_cast<float>(g.advance);
        rec.glyph->height = static_cast<float>(m.ascent + m.descent);
        rec.boxW = std::ceil(g.advance);
        rec.boxH = std::ceil(m.ascent + m.descent);
        // Written as negated comparisons so that a NaN box is dropped too, along with boxes that
        // round up to less than one pixel.
        if (!(rec.boxW >= 1) || !(rec.boxH >= 1)) {
            rec.dropped = true;
            continue;
        }
        // The total grows to cover boxes that reach past the layout's own rounded size, which can
        // happen as a box uses the face's metrics and not the line's.
        width = std::max(width, std::ceil(x + g.advance));
        height = std::max(height, std::ceil(originY - m.descent + m.ascent + m.descent));
    }
    // Measuring and drawing both take their pen from here. If they rounded differently, the ink
    // would shift against the bitmap that was sized for it. The glyph's vertical offset points up
    // and is subtracted because this frame runs down.
    const auto penOf = [](const auto& line, const auto& g) {
        return std::pair<int, int>(static_cast<int>(std::lround(line.x + g.x)),
                                   static_cast<int>(std::lround(line.baseline - g.yOffset)));
    };
    for (const auto& line : layout.lines) {
        for (const auto& g : line.glyphs) {
            Record& rec = records[g.cluster];
            if (rec.dropped || !rec.reached) continue;
            platform::text::InkBox ink;
            if (!g.visible || !platform::text::GlyphPainter::Measure(*g.face, g.glyph, size, ink) ||
                ink.empty())
                continue;
            const auto [px, py] = penOf(line, g);
            const int x0 = px + ink.left, y0 = py + ink.top;
            // An empty rectangle means no ink so far. Without this test the zeros it starts with
            // would enter the union: ink from 40 to 50 would give a box from 0 to 50.
            const bool none = rec.x1 <= rec.x0;
            rec.x0 = none ? x0 : std::min(rec.x0, x0);
            rec.y0 = none ? y0 : std::min(rec.y0, y0);
            rec.x1 = none ? x0 + ink.width : std::max(rec.x1, x0 + ink.width);
            rec.y1 = none ? y0 + ink.height : std::max(rec.y1, y0 + ink.height);
        }
    }
    // Bitmaps: the ink box in the text frame, placed relative to the record's box (y up); a
    // character without ink (a space) keeps a blank bitmap of its box.
    for (Record& rec : records) {
        if (rec.dropped || !rec.reached) continue;
        TextGlyph& glyph = *rec.glyph;
        TesqoBitmap& bitmap = *glyph.bitmap;
        const bool inked = rec.x1 > rec.x0;
        bitmap.width = static_cast<uint32_t>(inked ? rec.x1 - rec.x0 : rec.boxW);
        bitmap.height = static_cast<uint32_t>(inked ? rec.y1 - rec.y0 : rec.boxH);
        bitmap.data = TesqoBitmap::Allocate(bitmap.width, bitmap.height);
        // A failed allocation loses this one character; the others and the total size, already
        // settled, are kept.
        if (!bitmap.data) {
            rec.dropped = true;
            continue;
        }
        // The offsets are taken from the unrounded box, so they make up for the pen's rounding.
        // Going on with the example above, ink ending at y1 = 35 has its bottom at 120 - 35 = 85,
        // which is 3 above a box at 82. A blank bitmap leaves both offsets as they were.
        if (inked) {
            glyph.inkLeft = static_cast<float>(rec.x0 - static_cast<double>(glyph.x));
            glyph.inkBottom =
                static_cast<float>(layout.height - rec.y1 - static_cast<double>(glyph.y));
        }
        glyph.inkWidth = static_cast<float>(bitmap.width);
        glyph.inkHeight = static_cast<float>(bitmap.height);
    }
    const platform::text::Paint black{0, 0, 0, 255};
    for (const auto& line : layout.lines) {
        for (const auto& g : line.glyphs) {
            const Record& rec = records[g.cluster];
            if (rec.dropped || !rec.reached || !g.visible || rec.x1 <= rec.x0) continue;
            const TesqoBitmap& bitmap = *rec.glyph->bitmap;
            const platform::text::RgbaTarget target{
                bitmap.data.get(), static_cast<int>(bitmap.width), static_cast<int>(bitmap.height),
                static_cast<size_t>(bitmap.width) * 4};
            const auto [px, py] = penOf(line, g);
            // The pen is moved into the bitmap's own frame: a pen at 12 whose ink starts at 11 is
            // drawn at 1.
            platform::text::GlyphPainter::Draw(*g.face, g.glyph, size, px - rec.x0, py - rec.y0,
                                               black, target);
        }
    }
    data->width = static_cast<float>(width);
    data->height = static_cast<float>(height);
    // Dropped records leave no gap, so a position in the result may differ from the cluster
    // number.
    for (Record& rec : records)
        if (!rec.dropped) data->glyphs.push_back(std::move(rec.glyph));
    return data;
}

}  // namespace zerivo::nerbo
