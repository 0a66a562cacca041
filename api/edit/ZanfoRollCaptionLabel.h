#pragma once
// ZanfoRollCaptionLabel: one roll-caption line as a single-line label. The text is laid out on one
// line (platform/text: HarfBuzz shaping, fallback faces for characters the font lacks; line breaks
// read as blanks) in the named family (a missing font takes the default sans-serif face) at a size
// in points. It answers the width the line needs (its advances) and the font's line height, and
// draws the line into RGBA bytes, premultiplied, rows top down, at a screen scale: filled in the
// text colour, or, with an outline, only outlined (FreeType's stroker) in the outline colour, the
// outline `strokeWidth` percent of the font size wide, as the platform's text drawing does with a
// positive stroke width.
//
// Bad input gives a status, never a crash: empty text, no font installed, a size that is not a
// finite number above 0, and pictures beyond kMaxBitmapSide a side or kMaxBitmapPixels in all.
//
// Thread contract: uses the calling thread's font catalog (FontCatalog::ForThisThread), so a label
// is made and drawn on one thread. A plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoGeometry.h"

namespace zanfo {

class ZanfoRollCaptionLabel {
  public:
    enum class Status { kOk, kEmptyText, kNoFont, kBadSize, kTooLarge };

    // The engine's largest picture side, and a cap on the bytes one line may take (64 MiB).
    static constexpr int32_t kMaxBitmapSide = 16384;
    static constexpr int64_t kMaxBitmapPixels = int64_t{16} << 20;

    struct Bitmap {
        int32_t width = 0;
        int32_t height = 0;
        int32_t rowBytes = 0;
        std::vector<uint8_t> pixels;  // rowBytes x height
    };

    // Lays `text` out in `family` ("" or unknown: the default sans-serif face) at `fontSize`
    // points.
    static ZanfoRollCaptionLabel Make(std::string text, std::string family, double fontSize);

    Status status() const { return status_; }
    double fontSize() const { return fontSize_; }
    // Points the line needs: the sum of its advances (0 unless kOk).
    double width() const { return width_; }
    // The font's line height at fontSize: ascent, descent and line gap (0 unless kOk).
    double lineHeight() const { return lineHeight_; }

    // Draws the line into a picture of `bounds` points times `scale`, each side truncated to
    // whole pixels, cleared to zero; the line's top is the first row and it starts at the left
    // edge. `fill` and `outline` are 0xAARRGGBB; with an outline only the glyphs' outlines are
    // drawn, `strokeWidth` percent of the font size wide. kOk or why nothing was drawn.
    Status Render(ZanfoSize bounds, double scale, uint32_t fill, std::optional<uint32_t> outline,
                  double strokeWidth, Bitmap& out) const;

    static const char* StatusText(Status status);

  private:
    std::string text_;
    std::string family_;
    double fontSize_ = 0;
    double width_ = 0;
    double lineHeight_ = 0;
    Status status_ = Status::kEmptyText;
};

}  // namespace zanfo
