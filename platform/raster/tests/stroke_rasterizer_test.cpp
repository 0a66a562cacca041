// The stroke rasteriser: covered areas against the geometry's (a capsule's, a dot's, a ring's),
// paths long enough to pass FreeType's outline limit, coordinates far off the target, refused
// input, the shadow blur's mass and reach, and "over" compositing of premultiplied pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "platform/raster/StrokePath.h"
#include "platform/raster/StrokeRasterizer.h"

namespace stroke_rasterizer_test {
namespace {

using platform::Point;
using platform::raster::CoverageMap;
using platform::raster::PremultipliedTarget;
using platform::raster::StraightColor;
using platform::raster::StrokePath;
using platform::raster::StrokeRasterizer;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double Area(const CoverageMap& map) {
    double sum = 0;
    for (uint8_t a : map.alpha) sum += a / 255.0;
    return sum;
}

StrokePath Line(Point from, Point to) {
    StrokePath path;
    path.MoveTo(from);
    path.LineTo(to);
    return path;
}

// A circle of radius r around (cx, cy) as four cubics.
StrokePath Circle(double cx, double cy, double r) {
    const double k = 0.5522847498 * r;
    StrokePath path;
    path.MoveTo({cx + r, cy});
    path.CubicTo({cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r});
    path.CubicTo({cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy});
    path.CubicTo({cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r});
    path.CubicTo({cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy});
    return path;
}

TEST(StrokeRasterizerTest, CoveredAreaMatchesTheGeometry) {
    struct Case {
        const char* name;
        StrokePath path;
        double width;
        double scale;
        double area;  // pixels
    };
    const std::vector<Case> cases = {
        // A capsule: the segment's rectangle and two half discs.
        {"horizontal line", Line({20, 50}, {180, 50}), 10, 1, 160 * 10 + M_PI * 25},
        {"diagonal line", Line({20, 20}, {120, 120}), 6, 1, std::hypot(100, 100) * 6 + M_PI * 9},
        {"scaled line", Line({10, 25}, {90, 25}), 4, 2, 160 * 8 + M_PI * 16},
        {"dot of a line to itself", Line({100, 50}, {100, 50}), 20, 1, M_PI * 100},
        // A ring: the band around a circle of radius 40.
        {"circle of cubics", Circle(100, 100, 40), 8, 1, 2 * M_PI * 40 * 8},
    };
    StrokeRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoverageMap map;
        ASSERT_TRUE(rasterizer.Stroke(c.path, c.width, c.scale, 400, 400, &map));
        ASSERT_FALSE(map.empty());
        EXPECT_NEAR(Area(map), c.area, c.area * 0.02);
    }
}

TEST(StrokeRasterizerTest, MovesAloneDrawNothingAndEachSubpathHasItsCaps) {
    StrokeRasterizer rasterizer;
    StrokePath path;
    path.MoveTo({10, 10});
    path.MoveTo({50, 50});
    CoverageMap map;
    ASSERT_TRUE(rasterizer.Stroke(path, 10, 1, 100, 100, &map));
    EXPECT_TRUE(map.empty());
    // Two separate segments: two capsules.
    path.LineTo({50, 80});
    path.MoveTo({80, 10});
    path.LineTo({80, 40});
    ASSERT_TRUE(rasterizer.Stroke(path, 4, 1, 100, 100, &map));
    EXPECT_NEAR(Area(map), 2 * (30 * 4 + M_PI * 4), 6.0);
}

TEST(StrokeRasterizerTest, LongPathsPassTheOutlineLimit) {
    // A spiral of 6000 cubics: far more stroker points than one FreeType outline holds.
    StrokePath path;
    path.MoveTo({500, 500});
    Point at{500, 500};
    double length = 0;
    for (int i = 1; i <= 6000; ++i) {
        const double angle = i * 0.05, radius = 5 + i * 0.07;
        const Point to{500 + radius * std::cos(angle), 500 + radius * std::sin(angle)};
        path.CubicTo({at.x + (to.x - at.x) / 3, at.y + (to.y - at.y) / 3},
                     {at.x + 2 * (to.x - at.x) / 3, at.y + 2 * (to.y - at.y) / 3}, to);
        length += std::hypot(to.x - at.x, to.y - at.y);
        at = to;
    }
    StrokeRasterizer rasterizer;
    CoverageMap map;
    ASSERT_TRUE(rasterizer.Stroke(path, 3, 1, 1000, 1000, &map));
    // Turns about 9 px apart drawn 3 px wide do not touch: the area is the length times the
    // width, none of it lost between batches.
    EXPECT_NEAR(Area(map), length * 3, length * 3 * 0.03);
}

TEST(StrokeRasterizerTest, FarPointsAndRefusedInput) {
    StrokeRasterizer rasterizer;
    CoverageMap map;
    // A line from the target to far away: clamped, drawn where it crosses the target.
    ASSERT_TRUE(rasterizer.Stroke(Line({50, 50}, {1e12, 50}), 10, 1, 100, 100, &map));
    EXPECT_NEAR(Area(map), 50 * 10 + M_PI * 25 / 2, 15.0);
    // Entirely off the target: nothing.
    ASSERT_TRUE(rasterizer.Stroke(Line({-500, -500}, {-400, -400}), 10, 1, 100, 100, &map));
    EXPECT_TRUE(map.empty());
    ASSERT_TRUE(rasterizer.Stroke(Line({5, 5}, {50, 50}), 10, 1, 0, 100, &map));
    EXPECT_TRUE(map.empty());
    ASSERT_TRUE(rasterizer.Stroke(StrokePath(), 10, 1, 100, 100, &map));
    EXPECT_TRUE(map.empty());

    struct Case {
        double width, scale;
        int clipWidth;
    };
    for (const Case& c : std::vector<Case>{{0, 1, 100},
                                           {-2, 1, 100},
                                           {kNaN, 1, 100},
                                           {10, 0, 100},
                                           {10, std::numeric_limits<double>::infinity(), 100},
                                           {10, 1, -1}}) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.scale));
        EXPECT_FALSE(
            rasterizer.Stroke(Line({5, 5}, {50, 50}), c.width, c.scale, c.clipWidth, 100, &map));
        EXPECT_TRUE(map.empty());
    }
    // Paths take finite points only.
    StrokePath path;
    EXPECT_FALSE(path.MoveTo({kNaN, 0}));
    EXPECT_FALSE(path.LineTo({0, std::numeric_limits<double>::infinity()}));
    EXPECT_FALSE(path.CubicTo({0, 0}, {kNaN, 1}, {2, 2}));
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(path.LineTo({3, 4}));
    EXPECT_EQ(path.verbs().size(), 2u);  // a move to the first point, then the segment
    EXPECT_EQ(path.SegmentCount(), 1u);
}

TEST(StrokeRasterizerTest, BlurKeepsTheMassAndSpreadsIt) {
    StrokeRasterizer rasterizer;
    CoverageMap map;
    ASSERT_TRUE(rasterizer.Stroke(Line({100, 100}, {200, 100}), 10, 1, 300, 200, &map));
    const double mass = Area(map);
    for (double radius : {2.0, 6.0, 12.0}) {
        SCOPED_TRACE(radius);
        const CoverageMap blurred = StrokeRasterizer::Blur(map, radius, 300, 200);
        EXPECT_NEAR(Area(blurred), mass, mass * 0.03);
        EXPECT_GT(blurred.width, map.width);
        // Softer: the centre is still full, the line's former edge no longer is.
        const auto at = [&](int x, int y) {
            return blurred.alpha[size_t(y - blurred.top) * blurred.width + (x - blurred.left)];
        };
        EXPECT_GT(at(150, 100), 128);
        EXPECT_LT(at(150, 104), 255);
        EXPECT_GT(at(150, 106 + int(radius / 2)), 0);
    }
    const CoverageMap same = StrokeRasterizer::Blur(map, kNaN, 300, 200);
    EXPECT_EQ(same.alpha, map.alpha);
}

TEST(StrokeRasterizerTest, CompositeOverPremultipliedPixels) {
    CoverageMap map;
    map.left = 1;
    map.top = 0;
    map.width = 3;
    map.height = 1;
    map.alpha = {255, 128, 0};
    // Opaque blue, transparent, half-transparent green.
    std::vector<uint8_t> pixels = {0, 0, 255, 255, 0, 0, 0, 0, 0, 64, 0, 128, 9, 9, 9, 9};
    StrokeRasterizer::CompositeOver(map, StraightColor{1, 0, 0, 0.5},
                                    PremultipliedTarget{pixels.data(), 4, 1, 16});
    const std::vector<uint8_t> expected = {
        0,   0,  255, 255,  // left of the map: untouched
        128, 0,  0,   128,  // full coverage, half alpha red over nothing
        64,  48, 0,   160,  // a quarter of red over half green: 64 + 64 * 0.75, 128 * 0.75
        9,   9,  9,   9,    // no coverage
    };
    for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(pixels[i], expected[i], 1) << i;
}

}  // namespace
}  // namespace stroke_rasterizer_test
