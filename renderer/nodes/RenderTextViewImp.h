#pragma once
// RenderTextViewImp: draws a text centred into an RGBA bitmap at the largest size that fits its
// bounds. The size is found by halving the range 1 to 2000 (steps of 0.4 past the midpoint) on
// the fill text's size wrapped at the bounds' width; lines are centred and the block is centred
// vertically. With isStroke, an outline 8 % of the size wide, centred on the glyph outlines, is
// drawn in the stroke colour under the fill. Families in the outlined list (empty by default) also
// get a 3 % outline in the fill colour, which draws them bolder.
// A short bisection after the search makes the size the largest to 0.1. Ink that reaches past the
// layout's box (a left bearing below 0 at a line's start, an overhang past the last advance, the
// outline) must fit as well: the size then shrinks until the ink fits, and the block, centred
// otherwise, moves just enough to keep the ink inside. textSize is the layout's box.
// Pixels: width x height x 4 bytes, RGBA premultiplied, rows top down. A side below 1 gives no
// pixels; a side over 16,384 is refused with an error line. When even size 1 does not fit, the text
// is drawn at size 1, clipped.
// Thread contract: one thread per view; the outlined-family list is process-wide and locked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/FontCatalog.h"

namespace tolm {

struct TextRgba {
    double r = 1, g = 1, b = 1, a = 1;  // 0..1, straight
};

class RenderTextViewImp {
  public:
    struct Size {
        double width = 0;
        double height = 0;
    };
    static constexpr int kMaxSide = 16384;

    // bounds := (0, 0, width, height); the background is clear.
    RenderTextViewImp(double width, double height);

    void setIsStroke(bool stroke) { isStroke_ = stroke; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    // No name selects "Helvetica"; unknown or empty names take the default sans-serif face.
    void setFontName(std::optional<std::string> name) { fontName_ = std::move(name); }
    void setTextColor(std::optional<TextRgba> c) { textColor_ = c; }      // none: white
    void setStrokeColor(std::optional<TextRgba> c) { strokeColor_ = c; }  // none: white
    void setTextLabelColor(TextRgba c) { labelColor_ = c; }

    double fontSize() const { return fontSize_; }
    Size textSize() const { return textSize_; }

    // Draws and hands out the pixels; false (pixels empty) for a side below 1 or over kMaxSide.
    bool captureWithData(std::vector<uint8_t>& pixels);
    double fontSizeBetween(double min, double max);
    Size stringSizeWithText(const std::string& text, double fontSize);
    Size strokeStringSizeWithText(const std::string& text, double fontSize);

    // The families drawn with the bolder 3 % outline (process-wide setting, empty by default).
    static void SetOutlinedFamilies(std::vector<std::string> families);
    static std::vector<std::string> OutlinedFamilies();

  private:
    double binarySearchForFontSize(double min, double max);
    void drawText(uint8_t* pixels, int width, int height);
    std::string fontFamily() const;

    double width_;
    double height_;
    bool isStroke_ = false;
    std::optional<std::string> text_;
    std::optional<std::string> fontName_;
    std::optional<TextRgba> textColor_;
    std::optional<TextRgba> strokeColor_;
    TextRgba labelColor_{0, 0, 0, 0};
    double fontSize_ = 0;
    Size textSize_;
    platform::text::FontCatalog& catalog_ = platform::text::FontCatalog::ForThisThread();
};

}  // namespace tolm
