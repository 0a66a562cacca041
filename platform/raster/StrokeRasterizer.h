#pragma once
// StrokeRasterizer: strokes a StrokePath with round caps and round joins through FreeType's
// stroker and rasterises the outline antialiased (non-zero winding) into an 8-bit coverage map of
// the pixels it touches, clipped to the target. A subpath whose points all fall on one spot draws
// a round dot of the stroke's width; a subpath of a lone move draws nothing. Coordinates are kept
// within +-2^17 pixels, so that points far off the target cannot overflow the rasteriser.
//
// Blur spreads a coverage map for shadows (three box passes approximating a Gaussian whose sigma
// is half the radius); CompositeOver lays a colour through a coverage map "over" premultiplied
// RGBA pixels.
//
// Thread contract: a rasterizer owns FreeType objects: one thread at a time. Blur and
// CompositeOver are stateless.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/raster/StrokePath.h"

namespace platform::raster {

// The coverage (0..255) of a rectangle of the target: `width` x `height` bytes, rows packed, its
// top-left pixel at (left, top) in the target.
struct CoverageMap {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> alpha;
    // Optional, one pair per row: the columns [first, last) outside which the row holds 0 (none:
    // the whole row may hold coverage).
    std::vector<std::pair<int, int>> rowExtent;

    bool empty() const { return width <= 0 || height <= 0; }
};

// RGBA8888 premultiplied pixels, rows top down, `stride` bytes apart. Borrowed.
struct PremultipliedTarget {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
};

// A colour with straight alpha, each component 0..1 (clamped when used).
struct StraightColor {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;
};

class StrokeRasterizer {
  public:
    StrokeRasterizer();
    ~StrokeRasterizer();
    StrokeRasterizer(const StrokeRasterizer&) = delete;
    StrokeRasterizer& operator=(const StrokeRasterizer&) = delete;

    // False when FreeType could not be set up (every Stroke then fails).
    bool ok() const;

    // The coverage of `path` stroked `width` wide (path units), both scaled by `scale` into
    // pixels, clipped to [0, clipWidth) x [0, clipHeight). An empty path, or one clipped away
    // entirely, gives an empty map and true. False (and an empty map) for a width or scale that is
    // not finite and above 0, a clip side below 0, or a FreeType failure.
    bool Stroke(const StrokePath& path, double width, double scale, int clipWidth, int clipHeight,
                CoverageMap* out);

    // The map spread by a blur of `radius` pixels, grown by the blur's reach and clipped to
    // [0, clipWidth) x [0, clipHeight). A radius that is not finite and above 0 returns the map.
    static CoverageMap Blur(const CoverageMap& map, double radius, int clipWidth, int clipHeight);

    // Lays `color` through the map over the target's pixels (source over); pixels outside the
    // target are skipped.
    static void CompositeOver(const CoverageMap& map, const StraightColor& color,
                              const PremultipliedTarget& target);

  private:
    struct FreeType;
    // Renders what the stroker holds into the map, whose bottom-left corner lies at (left,
    // bottom) in target pixels, keeping the larger coverage.
    bool RenderBatch(long left, long bottom, CoverageMap* map);
    std::unique_ptr<FreeType> ft_;
};

}  // namespace platform::raster
