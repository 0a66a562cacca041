/*
 * Handles one line of text in two passes over the same layout helper. Make normalises the text,
 * picks the face and lays the line out at the point size, keeping strings, numbers and a status.
 * Render goes on from a kOk status, lays the text out again at the pixel size and paints the
 * visible glyphs into a fresh RGBA buffer. Neither layout nor face is stored in between, so both
 * passes look the font up in the calling thread's catalog.
 */
#include "api/edit/ZanfoRollCaptionLabel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/text/FontCatalog.h"
#include "platform/text/GlyphPainter.h"
#include "platform/text/TextLayout.h"

namespace zanfo {
namespace {

using platform::text::FontCatalog;
using platform::text::FontFace;
using platform::text::TextLayouter;
using platform::text::TextLayoutResult;

// The finite test is there for infinity, which would pass the second test; NaN fails both.
bool RollLabelUsableSize(double size) {
    return std::isfinite(size) && size > 0;
}

// One line: hard breaks read as blanks, as a single-line label shows them.
std::string RollLabelOneLine(std::string text) {
    // Working byte by byte cannot split a UTF-8 character, since these four values do not occur
    // inside multi-byte sequences. "\r\n" becomes two blanks.
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') c = ' ';
    }
    return text;
}

TextLayoutResult RollLabelLayout(const std::string& text, const std::string& family, double size) {
    TextLayouter layouter(FontCatalog::ForThisThread());
    platform::text::TextStyle style;
    style.family = family;
    style.size = size;
    return layouter.Layout(text, style, 0, platform::text::TextAlign::kLeft);
}

// The casts keep the low byte of each shift: 0x80FF0000 gives {255, 0, 0, 128}.
platform::text::Paint RollLabelPaint(uint32_t argb) {
    return {static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
            static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 24)};
}

// A picture side in whole pixels; none when it is not a number from 1 to kMaxBitmapSide.
std::optional<int32_t> RollLabelSide(double points, double scale) {
    // 100.6 points at scale 2 are 201.2, so 201 pixels; 0.4 points give 0 and no side. The negated
    // comparison also catches NaN, and both limits are tested before the cast so that the value
    // fits.
    const double pixels = std::trunc(points * scale);
    if (!(pixels >= 1) || pixels > ZanfoRollCaptionLabel::kMaxBitmapSide) return std::nullopt;
    return static_cast<int32_t>(pixels);
}

}  // namespace

ZanfoRollCaptionLabel ZanfoRollCaptionLabel::Make(std::string text, std::string family,
                                                  double fontSize) {
    ZanfoRollCaptionLabel label;
    label.text_ = RollLabelOneLine(std::move(text));
    label.family_ = std::move(family);
    label.fontSize_ = fontSize;
    // The status starts as kEmptyText, so nothing needs setting here. A text made of line breaks
    // is not empty by now: it has become blanks and goes on to the layout.
    if (label.text_.empty()) return label;
    if (!RollLabelUsableSize(fontSize)) {
        label.status_ = Status::kBadSize;
        return label;
    }
    FontFace* face = FontCatalog::ForThisThread().Primary(label.family_, false, false);
    if (!face) {
        label.status_ = Status::kNoFont;
        return label;
    }
    const TextLayoutResult layout = RollLabelLayout(label.text_, label.family_, fontSize);
    switch (layout.status) {
        case platform::text::LayoutStatus::kOk:
            break;
        case platform::text::LayoutStatus::kNoFont:
            label.status_ = Status::kNoFont;
            return label;
        case platform::text::LayoutStatus::kBadSize:
            label.status_ = Status::kBadSize;
            return label;
        case platform::text::LayoutStatus::kTooLong:
            label.status_ = Status::kTooLarge;
            return label;
        default:  // empty or invalid UTF-8: nothing to show
            label.status_ = Status::kEmptyText;
            return label;
    }
    // The line height comes from the primary face alone, whatever faces the layout took its glyphs
    // from.
    const platform::text::FontMetrics metrics = face->Metrics(fontSize);
    label.width_ = layout.width;
    label.lineHeight_ = metrics.ascent + metrics.descent + metrics.lineGap;
    label.status_ = Status::kOk;
    return label;
}

ZanfoRollCaptionLabel::Status ZanfoRollCaptionLabel::Render(ZanfoSize bounds, double scale,
                                                            uint32_t fill,
                                                            std::optional<uint32_t> outline,
                                                            double strokeWidth, Bitmap& out) const {
    // Cleared before the checks, so a failed call leaves an empty picture and not the caller's
    // previous one.
    out = {};
    if (status_ != Status::kOk) return status_;
    if (!RollLabelUsableSize(scale) || !std::isfinite(strokeWidth)) return Status::kBadSize;
    const std::optional<int32_t> width = RollLabelSide(bounds.width, scale);
    const std::optional<int32_t> height = RollLabelSide(bounds.height, scale);
    // This status also covers a side that truncates to 0 pixels or is not a number.
    if (!width || !height) return Status::kTooLarge;
    // At the full width of 16384 the cap allows 1024 rows: 16384 x 1024 = 16777216 still passes.
    if (int64_t{*width} * *height > kMaxBitmapPixels) return Status::kTooLarge;

    // Laying out at the pixel size gives glyph positions directly in target pixels, with no
    // scaling afterwards.
    const double pixelSize = fontSize_ * scale;
    const TextLayoutResult layout = RollLabelLayout(text_, family_, pixelSize);
    if (layout.status != platform::text::LayoutStatus::kOk) return Status::kBadSize;
    out.width = *width;
    out.height = *height;
    out.rowBytes = *width * 4;
    out.pixels.assign(static_cast<size_t>(out.rowBytes) * static_cast<size_t>(out.height), 0);
    // The target points into out.pixels, so the vector must not be resized while glyphs are drawn.
    const platform::text::RgbaTarget target{out.pixels.data(), out.width, out.height,
                                            static_cast<size_t>(out.rowBytes)};
    // An outline colour replaces the fill colour. With strokeWidth 4 at 50 pixels the stroke is 2
    // pixels wide, so the radius is 1.
    const platform::text::Paint paint = RollLabelPaint(outline.value_or(fill));
    // The stroke is centred on the outline: half its width on each side.
    const double radius = outline ? std::max(0.0, strokeWidth) / 100.0 * pixelSize / 2.0 : 0.0;
    for (const platform::text::LayoutLine& line : layout.lines) {
        for (const platform::text::PlacedGlyph& glyph : line.glyphs) {
            if (!glyph.visible || !glyph.face) continue;
            // Rows grow downwards, so subtracting yOffset moves a glyph with a positive offset up.
            platform::text::GlyphPainter::Draw(*glyph.face, glyph.glyph, pixelSize,
                                               line.x + glyph.x, line.baseline - glyph.yOffset,
                                               paint, target, radius);
        }
    }
    return Status::kOk;
}

const char* ZanfoRollCaptionLabel::StatusText(Status status) {
    switch (status) {
        case Status::kOk:
            return "ok";
        case Status::kEmptyText:
            return "no text to show";
        case Status::kNoFont:
            return "no font installed";
        case Status::kBadSize:
            return "a size that is not a finite number above 0";
        case Status::kTooLarge:
            return "a picture beyond the largest one";
    }
    return "unknown";
}

}  // namespace zanfo
