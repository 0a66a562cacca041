/*
 * Turns a stroked path into 8-bit coverage, blurs coverage and blends a colour through it. Stroke
 * converts the path into polylines in FreeType's 1/64-pixel units, sizes the map from their
 * bounds, then feeds them to the one stroker the object owns. RenderBatch draws the stroker's
 * borders into the map whenever enough points have gathered and after the last polyline; Stroke
 * then rewinds the stroker for the next batch. Blur and CompositeOver work on their arguments
 * alone.
 */
#include "platform/raster/StrokeRasterizer.h"

#include <ft2build.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include "platform/SystemLog.h"

namespace platform::raster {
namespace {

constexpr const char* kRasterTag = "StrokeRasterizer";
// Pixels from the origin beyond which coordinates are clamped: FreeType's rasteriser refuses
// outlines beyond 2^24 units (2^18 pixels), and a map is placed at most 2^14 pixels away.
constexpr double kCoordinateLimit = 131072.0;

// Segments of one subpath stroked as one piece, and stroker points rendered as one outline.
constexpr size_t kSegmentsPerPiece = 512;
// The count is checked only after a whole piece, so a batch can pass 16000 by as much as one piece
// adds; the room up to 32767 is for that.
constexpr FT_UInt kPointsPerBatch = 16000;

// Clamping comes before the cast, so even a product that overflowed to infinity lands on the
// limit: 1.5 pixels gives 96, and 131072 or more gives 8388608, which fits a 32-bit long.
FT_Pos ToFixed(double pixels) {
    return static_cast<FT_Pos>(
        std::lround(std::clamp(pixels, -kCoordinateLimit, kCoordinateLimit) * 64.0));
}

// A point in FreeType's 26.6 units with y upward.
FT_Vector ToVector(Point p, double scale) {
    return FT_Vector{ToFixed(p.x * scale), -ToFixed(p.y * scale)};
}

bool Same(const FT_Vector& a, const FT_Vector& b) {
    return a.x == b.x && a.y == b.y;
}

uint8_t Mul255(unsigned a, unsigned b) {
    return static_cast<uint8_t>((a * b + 127) / 255);
}

uint8_t Unit(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 1.0) return 255;
    return static_cast<uint8_t>(std::lround(value * 255.0));
}

// One subpath in fixed units as a polyline: its start and the ends of its straight segments.
struct Polyline {
    FT_Vector start{};
    std::vector<FT_Vector> points;
};

// Appends the cubic from `from` as straight segments (recursive halving until the control points
// lie within a tenth of a pixel of the chord, at most 2^8 segments). FreeType's stroker writes out
// of its arrays on some small or sharply bent cubics; on segments it holds up, and round joins
// between them draw what a stroked curve draws.
void FlattenCubic(const FT_Vector& from, const FT_Vector& c1, const FT_Vector& c2,
                  const FT_Vector& to, std::vector<FT_Vector>* out) {
    struct P {
        double x, y;
    };
    auto mid = [](P a, P b) { return P{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    auto flat = [](P a, P b, P c, P d) {
        // Distance of the control points from the chord (the segment, so that control points
        // beyond its ends count), in 26.6 units.
        const double dx = d.x - a.x, dy = d.y - a.y;
        // Zero when the cubic ends where it began; distances are then taken from that one point,
        // so a loop is still split instead of passing as flat.
        const double squared = dx * dx + dy * dy;
        auto distance = [&](P p) {
            const double t =
                squared == 0.0
                    ? 0.0
                    : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / squared, 0.0, 1.0);
            return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
        };
        return std::max(distance(b), distance(c)) <= 6.4;
    };
    auto emit = [&](P p) {
        out->push_back(FT_Vector{static_cast<FT_Pos>(std::lround(p.x)),
                                 static_cast<FT_Pos>(std::lround(p.y))});
    };
    // De Casteljau's halving: m lies on the curve, and (a, ab, abc, m) and (m, bcd, cd, d) are the
    // cubics of its two halves. Only the end d is emitted, because the start is the previous end,
    // and the first half goes first to keep the ends in curve order.
    auto split = [&](auto&& self, P a, P b, P c, P d, int depth) -> void {
        if (depth == 0 || flat(a, b, c, d)) {
            emit(d);
            return;
        }
        const P ab = mid(a, b), bc = mid(b, c), cd = mid(c, d);
        const P abc = mid(ab, bc), bcd = mid(bc, cd);
        const P m = mid(abc, bcd);
        self(self, a, ab, abc, m, depth - 1);
        self(self, m, bcd, cd, d, depth - 1);
    };
    auto p = [](const FT_Vector& v) { return P{double(v.x), double(v.y)}; };
    split(split, p(from), p(c1), p(c2), p(to), 8);
}

// Feeds one polyline to the stroker. One whose points all coincide becomes a segment of one unit
// (1/64 pixel), which the round caps turn into a dot.
FT_Error FeedPolyline(FT_Stroker stroker, Polyline& line) {
    // The 1 marks the subpath as open, so both ends get caps; a path that returns to its start is
    // closed by two overlapping caps, not by a join.
    if (FT_Error e = FT_Stroker_BeginSubPath(stroker, &line.start, 1)) return e;
    FT_Vector current = line.start;
    bool moved = false;
    for (FT_Vector& to : line.points) {
        if (Same(to, current)) continue;
        if (FT_Error e = FT_Stroker_LineTo(stroker, &to)) return e;
        current = to;
        moved = true;
    }
    if (!moved) {
        FT_Vector dot{line.start.x + 1, line.start.y};
        if (FT_Error e = FT_Stroker_LineTo(stroker, &dot)) return e;
    }
    return FT_Stroker_EndSubPath(stroker);
}

// One box pass of half-width `reach` along rows (`step` 1) or columns (`step` width) of `values`.
void BoxPass(std::vector<float>& values, int width, int height, int reach, bool rows) {
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    const size_t step = rows ? 1 : static_cast<size_t>(width);
    std::vector<float> line(static_cast<size_t>(length));
    const float norm = 1.0f / static_cast<float>(2 * reach + 1);
    for (int l = 0; l < lines; ++l) {
        const size_t base = rows ? static_cast<size_t>(l) * width : static_cast<size_t>(l);
        for (int i = 0; i < length; ++i) line[i] = values[base + i * step];
        // Holds the window around index 0; each later step drops one entry and adds one, so the
        // cost per entry doesn't depend on `reach`. Entries outside the line count as 0 while the
        // divisor stays the same, so values fade at the edges. With reach 1, 0 0 9 0 0 becomes 0 3
        // 3 3 0.
        double sum = 0.0;
        for (int i = -reach; i <= reach; ++i)
            if (i >= 0 && i < length) sum += line[i];
        for (int i = 0; i < length; ++i) {
            values[base + i * step] = static_cast<float>(sum) * norm;
            const int out = i - reach;
            const int in = i + reach + 1;
            if (out >= 0) sum -= line[out];
            if (in < length) sum += line[in];
        }
    }
}

}  // namespace

struct StrokeRasterizer::FreeType {
    FT_Library library = nullptr;
    FT_Stroker stroker = nullptr;

    // The stroker goes first, since it was made from the library and uses its memory. The null
    // tests let a half-finished setup be torn down too.
    ~FreeType() {
        if (stroker) FT_Stroker_Done(stroker);
        if (library) FT_Done_FreeType(library);
    }
};

StrokeRasterizer::StrokeRasterizer() : ft_(std::make_unique<FreeType>()) {
    if (FT_Init_FreeType(&ft_->library) != 0) {
        ft_->library = nullptr;
        PLATFORM_LOG(kError, kRasterTag, "FreeType could not be set up");
        return;
    }
    if (FT_Stroker_New(ft_->library, &ft_->stroker) != 0) {
        ft_->stroker = nullptr;
        PLATFORM_LOG(kError, kRasterTag, "FreeType's stroker could not be made");
    }
}

// Defined here, where FreeType is a complete type, which unique_ptr's deleter needs; the header
// only declares it.
StrokeRasterizer::~StrokeRasterizer() = default;

bool StrokeRasterizer::ok() const {
    return ft_->library && ft_->stroker;
}

bool StrokeRasterizer::Stroke(const StrokePath& path, double width, double scale, int clipWidth,
                              int clipHeight, CoverageMap* out) {
    *out = CoverageMap{};
    if (!ok()) return false;
    if (!std::isfinite(width) || !(width > 0.0) || !std::isfinite(scale) || !(scale > 0.0) ||
        clipWidth < 0 || clipHeight < 0) {
        PLATFORM_LOG(kWarning, kRasterTag, "refused stroke: width %g scale %g clip %dx%d", width,
                     scale, clipWidth, clipHeight);
        return false;
    }
    if (path.SegmentCount() == 0 || clipWidth == 0 || clipHeight == 0) return true;

    // Subpaths in fixed units as polylines; long ones are cut into pieces, whose round caps meet
    // as a round join would. A move without a segment draws nothing.
    std::vector<Polyline> pieces;
    double minX = kCoordinateLimit, minY = kCoordinateLimit;
    double maxX = -kCoordinateLimit, maxY = -kCoordinateLimit;
    // Each point read goes through here, control points and lone moves included, so the box holds
    // the whole centre line but can be larger than what is drawn. Its sides are in pixels, y
    // downward again.
    auto take = [&](Point p) {
        const FT_Vector v = ToVector(p, scale);
        minX = std::min(minX, v.x / 64.0);
        maxX = std::max(maxX, v.x / 64.0);
        minY = std::min(minY, -v.y / 64.0);
        maxY = std::max(maxY, -v.y / 64.0);
        return v;
    };
    FT_Vector current{};
    bool started = false;
    bool pieceOpen = false;
    std::vector<FT_Vector> segment;
    size_t at = 0;
    const std::vector<Point>& points = path.points();
    for (StrokePath::Verb verb : path.verbs()) {
        if (verb == StrokePath::Verb::kMove) {
            current = take(points[at++]);
            started = true;
            pieceOpen = false;
            continue;
        }
        segment.clear();
        if (verb == StrokePath::Verb::kLine) {
            segment.push_back(take(points[at++]));
        } else {
            const FT_Vector c1 = take(points[at]);
            const FT_Vector c2 = take(points[at + 1]);
            const FT_Vector to = take(points[at + 2]);
            at += 3;
            FlattenCubic(current, c1, c2, to, &segment);
        }
        if (!started) continue;
        for (const FT_Vector& end : segment) {
            // Counts flattened ends, not verbs, so one cubic can run across a cut. The new piece
            // starts at `current`, the last end of the full one, which leaves no gap: 1100 ends
            // give pieces of 512, 512 and 76.
            if (!pieceOpen || pieces.back().points.size() >= kSegmentsPerPiece) {
                pieces.push_back(Polyline{current, {}});
                pieceOpen = true;
            }
            pieces.back().points.push_back(end);
            current = end;
        }
    }

    // The map: the points' box grown by the radius (a curve stays inside its control points).
    const double reach = std::min(width * scale / 2.0, kCoordinateLimit) + 2.0;
    // Capping the radius keeps these casts in range even if width * scale overflowed. A line from
    // (20, 50) to (180, 50) of width 10 at scale 1 has reach 5 + 2 = 7, which gives columns 13 to
    // 187 and rows 43 to 57, ends excluded, before the clip.
    const long left = std::max<long>(0, static_cast<long>(std::floor(minX - reach)));
    const long right = std::min<long>(clipWidth, static_cast<long>(std::ceil(maxX + reach)));
    const long top = std::max<long>(0, static_cast<long>(std::floor(minY - reach)));
    const long bottom = std::min<long>(clipHeight, static_cast<long>(std::ceil(maxY + reach)));
    if (right <= left || bottom <= top) return true;
    // Filled locally and handed over only after the last batch, so a failure on the way leaves
    // `out` the empty map set at the start.
    CoverageMap map;
    map.left = static_cast<int>(left);
    map.top = static_cast<int>(top);
    map.width = static_cast<int>(right - left);
    map.height = static_cast<int>(bottom - top);
    map.alpha.assign(static_cast<size_t>(map.width) * map.height, 0);
    // Each row starts as the empty range [width, 0), so the first span sets both ends and a row no
    // span touches is skipped when compositing.
    map.rowExtent.assign(static_cast<size_t>(map.height), {map.width, 0});

    // A thin stroke could round to radius 0: width 0.01 at scale 1 is 0.32 units, so it is raised
    // to 1.
    const FT_Fixed radius = std::max<FT_Fixed>(1, ToFixed(width * scale / 2.0));
    FT_Stroker_Set(ft_->stroker, radius, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    // Clears borders that a call which failed midway may have left in the shared stroker. The
    // radius, caps and joins set above outlast the rewinds.
    FT_Stroker_Rewind(ft_->stroker);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (FeedPolyline(ft_->stroker, pieces[i]) != 0) {
            PLATFORM_LOG(kError, kRasterTag, "the stroker refused a subpath");
            return false;
        }
        // The count covers the pieces fed since the last rewind. The last piece is rendered
        // however few points there are, since nothing after the loop would do it.
        FT_UInt pointCount = 0, contourCount = 0;
        if (FT_Stroker_GetCounts(ft_->stroker, &pointCount, &contourCount) != 0) return false;
        // FreeType's outlines hold at most 32767 points: render in batches well below that.
        if (pointCount < kPointsPerBatch && i + 1 < pieces.size()) continue;
        if (!RenderBatch(left, bottom, &map)) return false;
        FT_Stroker_Rewind(ft_->stroker);
    }
    *out = std::move(map);
    return true;
}

bool StrokeRasterizer::RenderBatch(long left, long bottom, CoverageMap* map) {
    FT_UInt pointCount = 0, contourCount = 0;
    if (FT_Stroker_GetCounts(ft_->stroker, &pointCount, &contourCount) != 0) return false;
    if (pointCount == 0 || contourCount == 0) return true;
    FT_Outline outline{};
    if (FT_Outline_New(ft_->library, pointCount, static_cast<FT_Int>(contourCount), &outline) !=
        0) {
        PLATFORM_LOG(kError, kRasterTag, "no outline of %u points", pointCount);
        return false;
    }
    // FT_Outline_New sets both counts to the full capacity, while the export appends after the
    // counts it finds; without the reset it would write past the arrays.
    outline.n_points = 0;
    outline.n_contours = 0;
    FT_Stroker_Export(ft_->stroker, &outline);
    // Map rows from the bottom, y up, as FreeType counts them.
    FT_Outline_Translate(&outline, -left * 64, bottom * 64);
    FT_Raster_Params params{};
    params.source = &outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = [](int y, int count, const FT_Span* spans, void* user) {
        auto* m = static_cast<CoverageMap*>(user);
        const int row = m->height - 1 - y;
        if (row < 0 || row >= m->height) return;
        uint8_t* line = m->alpha.data() + static_cast<size_t>(row) * m->width;
        std::pair<int, int>& extent = m->rowExtent[static_cast<size_t>(row)];
        for (int i = 0; i < count; ++i) {
            const int x0 = std::max(0, static_cast<int>(spans[i].x));
            const int x1 = std::min(m->width, static_cast<int>(spans[i].x) + spans[i].len);
            if (x0 >= x1) continue;
            extent.first = std::min(extent.first, x0);
            extent.second = std::max(extent.second, x1);
            // Neighbouring pieces overlap in their caps and may fall in different batches; taking
            // the larger value keeps a pixel that both partly cover from being counted twice.
            for (int x = x0; x < x1; ++x) line[x] = std::max(line[x], spans[i].coverage);
        }
    };
    params.user = map;
    params.clip_box = FT_BBox{0, 0, map->width, map->height};
    const FT_Error rendered = FT_Outline_Render(ft_->library, &outline, &params);
    FT_Outline_Done(ft_->library, &outline);
    if (rendered != 0) {
        PLATFORM_LOG(kError, kRasterTag, "the stroke could not be rasterised (%d)", rendered);
        return false;
    }
    return true;
}

CoverageMap StrokeRasterizer::Blur(const CoverageMap& map, double radius, int clipWidth,
                                   int clipHeight) {
    if (map.empty() || !std::isfinite(radius) || !(radius > 0.0)) return map;
    // Three box passes of width w approximate a Gaussian of sigma when w^2 = 12 sigma^2 / 3 + 1.
    const double sigma = std::min(radius, 4096.0) / 2.0;
    // The width w is 2 * reach + 1, so reach = (sqrt(4 sigma^2 + 1) - 1) / 2: radius 12 gives
    // sigma 6, then 5.52, rounded to 6. Each pass carries coverage that far, so the box grows by
    // 18.
    const int reach = std::max(
        1, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    const int grow = 3 * reach;
    const int left = std::max(0, map.left - grow);
    const int top = std::max(0, map.top - grow);
    const int right = std::min(clipWidth, map.left + map.width + grow);
    const int bottom = std::min(clipHeight, map.top + map.height + grow);
    if (right <= left || bottom <= top) return CoverageMap{};
    const int width = right - left;
    const int height = bottom - top;
    std::vector<float> values(static_cast<size_t>(width) * height, 0.0f);
    for (int y = 0; y < map.height; ++y) {
        const int ty = map.top + y - top;
        if (ty < 0 || ty >= height) continue;
        for (int x = 0; x < map.width; ++x) {
            const int tx = map.left + x - left;
            if (tx < 0 || tx >= width) continue;
            values[static_cast<size_t>(ty) * width + tx] =
                map.alpha[static_cast<size_t>(y) * map.width + x];
        }
    }
    for (int pass = 0; pass < 3; ++pass) {
        BoxPass(values, width, height, reach, true);
        BoxPass(values, width, height, reach, false);
    }
    // rowExtent stays empty, since the source's ranges no longer hold once coverage has spread;
    // CompositeOver then walks whole rows.
    CoverageMap blurred;
    blurred.left = left;
    blurred.top = top;
    blurred.width = width;
    blurred.height = height;
    blurred.alpha.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        blurred.alpha[i] = static_cast<uint8_t>(std::clamp(std::lround(values[i]), 0L, 255L));
    return blurred;
}

void StrokeRasterizer::CompositeOver(const CoverageMap& map, const StraightColor& color,
                                     const PremultipliedTarget& target) {
    const unsigned alpha = Unit(color.alpha);
    if (map.empty() || alpha == 0 || !target.pixels) return;
    const unsigned red = Unit(color.red), green = Unit(color.green), blue = Unit(color.blue);
    // The premultiplied source and the destination's weight for each coverage value.
    uint8_t source[256][4];
    uint16_t keep[256];
    // Coverage scales alpha first and the colour is multiplied by the result, so no channel
    // exceeds its alpha, as premultiplied pixels require. Red at alpha 0.5 has alpha 128; coverage
    // 128 gives a = 64, source (64, 0, 0, 64) and keep 191.
    for (unsigned c = 0; c < 256; ++c) {
        const unsigned a = Mul255(c, alpha);
        source[c][0] = Mul255(red, a);
        source[c][1] = Mul255(green, a);
        source[c][2] = Mul255(blue, a);
        source[c][3] = static_cast<uint8_t>(a);
        keep[c] = static_cast<uint16_t>(255 - a);
    }
    // Rows and columns of the map that lie off the target are cut off by the loop bounds rather
    // than tested per pixel: a map with top -3 starts at its row 3.
    const int y0 = std::max(0, -map.top);
    const int y1 = std::min(map.height, target.height - map.top);
    const bool extents = map.rowExtent.size() == static_cast<size_t>(map.height);
    for (int y = y0; y < y1; ++y) {
        const uint8_t* cover = map.alpha.data() + static_cast<size_t>(y) * map.width;
        uint8_t* row = target.pixels + static_cast<size_t>(map.top + y) * target.stride;
        int x0 = std::max(0, -map.left);
        int x1 = std::min(map.width, target.width - map.left);
        if (extents) {
            x0 = std::max(x0, map.rowExtent[static_cast<size_t>(y)].first);
            x1 = std::min(x1, map.rowExtent[static_cast<size_t>(y)].second);
        }
        for (int x = x0; x < x1; ++x) {
            const uint8_t c = cover[x];
            if (c == 0) continue;
            uint8_t* d = row + static_cast<size_t>(map.left + x) * 4;
            const unsigned inv = keep[c];
            if (inv == 0) {
                std::memcpy(d, source[c], 4);
                continue;
            }
            // Alpha is blended like the colours, as both sides are premultiplied. The half-covered
            // red worked out above, laid over (0, 64, 0, 128), gives green 0 + Mul255(64, 191) =
            // 48 and alpha 64 + Mul255(128, 191) = 160.
            for (int k = 0; k < 4; ++k)
                d[k] = static_cast<uint8_t>(
                    std::min(255u, unsigned{source[c][k]} + Mul255(d[k], inv)));
        }
    }
}

}  // namespace platform::raster
