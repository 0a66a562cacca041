#pragma once
// Outside references for drawn text: hb-view's drawing of a string (HarfBuzz's own outlines and
// cairo's rasteriser, so neither FreeType nor any code of ours), the single-face family that
// single_face_fonts.py makes, and a pixel-wise comparison that writes its images on failure.
// Thread contract: plain functions over values; the files are the caller's.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::text::testsupport {

// One 8-bit plane, rows top down; at() answers 0 outside.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    bool empty() const { return pixels.empty(); }
    uint8_t at(int x, int y) const;
    uint8_t& ref(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    long Ink() const;  // sum of the samples
};

// hb-view of `text` (white on black) from the font file at `size` pixels per em, with `margin`
// pixels around the line: the line's top-left corner at (margin, margin), its baseline at the
// font's ascent below that, each glyph at its shaped pen rounded to a whole pixel. Empty on
// failure.
GreyImage HbView(const std::string& fontFile, const std::string& text, double size, int margin);
// The same with margins of their own (pixels, fractions kept): the line's top-left corner at
// (left, top).
struct Margins {
    double top = 0, right = 0, bottom = 0, left = 0;
};
GreyImage HbView(const std::string& fontFile, const std::string& text, double size,
                 const Margins& margins);

struct Difference {
    int max = 0;  // largest |ours - reference|
    int x = -1;   // where it is
    int y = -1;
    double edgeMean = 0;  // mean |ours - reference| where either is neither 0 nor 255
};

// Tolerance for a drawing of ours against hb-view of the same outlines, in 8-bit levels. Where
// hb-view and FreeType cover an edge differently is on curves: each flattens them its own way
// (straight and diagonal stems agree within 7; the bowl of an "o" at 72 pixels differs by up to
// 23, about a fortieth of a pixel of edge). A glyph one pixel off, or clipped, differs by over 100.
constexpr int kEdgeTolerance = 24;
constexpr double kEdgeMeanTolerance = 5.0;  // emboldened curves: up to 3.7

// Images of one size compared sample by sample; on a size mismatch max is 256. When max exceeds
// `tolerance`, ours, the reference and a magnified difference are written as PGM files under the
// temp folder, named after `name`, and their paths printed.
Difference Compare(const GreyImage& ours, const GreyImage& reference, const std::string& name,
                   int tolerance);

// The fonts of single_face_fonts.py, made from the regular DejaVu Sans face: `face` is the only
// face of family kSingleFamily; `Reference(style)` ("regular", "oblique", "bold",
// "boldoblique") holds the style applied to the outline points by the script.
struct SingleFaceFonts {
    static constexpr const char* kFamily = "Single Face Sans";
    std::string face;
    std::string folder;
    std::string Reference(const std::string& style) const {
        return folder + "/ref/" + style + ".ttf";
    }
    bool ok() const { return !face.empty(); }
};

// Makes the fonts under `folder`; face is empty when the script fails.
SingleFaceFonts MakeSingleFaceFonts(const std::string& folder);

}  // namespace platform::text::testsupport
