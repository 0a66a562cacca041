/*
 * Renders single glyphs into an RGBA target and measures the pixels they would cover. Outline
 * glyphs go through CachedCoverage, which calls Rasterise on a miss, and BlitCoverage tints the
 * result with the paint. Glyphs of colour bitmap faces are loaded into the face's slot by
 * LoadColor on every call, and BlitColor scales those in colour. Measure and Draw share these
 * loading steps, so an outline glyph's measured box, moved by the rounded pen, is where Draw puts
 * it. The coverage cache is per thread.
 */
#include "platform/text/GlyphPainter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

namespace platform::text {
namespace {

struct GlyphDeleter {
    void operator()(FT_Glyph g) const { FT_Done_Glyph(g); }
};
struct StrokerDeleter {
    void operator()(FT_Stroker s) const { FT_Stroker_Done(s); }
};

// Product of two values from 0 to 255, rounded to nearest on the same scale: 200 and 128 give
// (25600 + 127) / 255 = 100, and 255 leaves the other value as it is.
inline uint8_t Mul255(unsigned a, unsigned b) {
    return static_cast<uint8_t>((a * b + 127) / 255);
}

// Composites premultiplied (r, g, b, a) over one pixel.
inline void Over(uint8_t* d, unsigned r, unsigned g, unsigned b, unsigned a) {
    const unsigned inv = 255 - a;
    d[0] = static_cast<uint8_t>(std::min(255u, r + Mul255(d[0], inv)));
    d[1] = static_cast<uint8_t>(std::min(255u, g + Mul255(d[1], inv)));
    d[2] = static_cast<uint8_t>(std::min(255u, b + Mul255(d[2], inv)));
    d[3] = static_cast<uint8_t>(std::min(255u, a + Mul255(d[3], inv)));
}

// The paint's colour is not premultiplied, so it is multiplied here by the pixel's alpha: coverage
// 128 under paint alpha 128 gives 64, and a red of 255 then also becomes 64. Pixels outside the
// target are skipped, so the glyph may hang over any edge.
void BlitCoverage(const FT_Bitmap& bm, int left, int top, const Paint& p, const RgbaTarget& t) {
    for (unsigned y = 0; y < bm.rows; ++y) {
        const int ty = top + static_cast<int>(y);
        if (ty < 0 || ty >= t.height) continue;
        const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
        uint8_t* row = t.pixels + static_cast<size_t>(ty) * t.stride;
        for (unsigned x = 0; x < bm.width; ++x) {
            const int tx = left + static_cast<int>(x);
            if (tx < 0 || tx >= t.width || src[x] == 0) continue;
            const unsigned a = Mul255(src[x], p.a);
            Over(row + static_cast<size_t>(tx) * 4, Mul255(p.r, a), Mul255(p.g, a), Mul255(p.b, a),
                 a);
        }
    }
}

// Colour (BGRA, premultiplied) bitmap scaled by `scale` with bilinear sampling.
void BlitColor(const FT_Bitmap& bm, double left, double top, double scale, const Paint& p,
               const RgbaTarget& t) {
    // The loops run to w and h inclusive because a fractional left can spread the image over one
    // more column. Ten source pixels at scale 0.5 from left 0.6 cover 0.6 to 5.6: w is 5, yet
    // column 5 has its centre inside.
    const int w = static_cast<int>(std::ceil(bm.width * scale));
    const int h = static_cast<int>(std::ceil(bm.rows * scale));
    const int x0 = static_cast<int>(std::floor(left));
    const int y0 = static_cast<int>(std::floor(top));
    // Clamping repeats the edge pixels, so samples up to half a pixel outside the bitmap stay
    // within the buffer.
    auto at = [&](int x, int y, int c) -> double {
        x = std::clamp(x, 0, static_cast<int>(bm.width) - 1);
        y = std::clamp(y, 0, static_cast<int>(bm.rows) - 1);
        return bm.buffer[static_cast<ptrdiff_t>(y) * bm.pitch + x * 4 + c];
    };
    for (int y = 0; y <= h; ++y) {
        const int ty = y0 + y;
        if (ty < 0 || ty >= t.height) continue;
        for (int x = 0; x <= w; ++x) {
            const int tx = x0 + x;
            if (tx < 0 || tx >= t.width) continue;
            // Maps the target pixel's centre back to the source, where whole numbers are pixel
            // centres. With left 0 and scale 0.5, target column 0 gives 0.5, an even mix of source
            // columns 0 and 1.
            const double sx = (tx + 0.5 - left) / scale - 0.5;
            const double sy = (ty + 0.5 - top) / scale - 0.5;
            if (sx < -0.5 || sy < -0.5 || sx > bm.width - 0.5 || sy > bm.rows - 0.5) continue;
            const int ix = static_cast<int>(std::floor(sx));
            const int iy = static_cast<int>(std::floor(sy));
            const double fx = sx - ix, fy = sy - iy;
            double v[4];
            for (int c = 0; c < 4; ++c)
                v[c] = (at(ix, iy, c) * (1 - fx) + at(ix + 1, iy, c) * fx) * (1 - fy) +
                       (at(ix, iy + 1, c) * (1 - fx) + at(ix + 1, iy + 1, c) * fx) * fy;
            // Only the paint's alpha is used, as the bitmap brings its own colours. Source bytes
            // run blue, green, red, so indices 2, 1 and 0 become the target's red, green and blue;
            // the cap at `a` keeps rounded colours premultiplied.
            const double k = p.a / 255.0;
            const unsigned a = static_cast<unsigned>(std::lround(v[3] * k));
            if (a == 0) continue;
            Over(t.pixels + static_cast<size_t>(ty) * t.stride + static_cast<size_t>(tx) * 4,
                 std::min(a, static_cast<unsigned>(std::lround(v[2] * k))),
                 std::min(a, static_cast<unsigned>(std::lround(v[1] * k))),
                 std::min(a, static_cast<unsigned>(std::lround(v[0] * k))), a);
        }
    }
}

// A rendered outline glyph: coverage rows and the offset of its top-left corner from the pen.
struct Coverage {
    int left = 0;
    // Rows from the baseline up to the bitmap's top edge, counted upwards, so callers subtract it
    // from a y that grows downwards.
    int top = 0;
    unsigned width = 0;
    unsigned rows = 0;
    std::vector<uint8_t> pixels;
};

// Rendered glyphs kept per thread, cleared when full: relaying out the same text redraws from
// here. Bounded in entries and in bytes (large sizes make large coverage).
constexpr size_t kCoverageCacheEntries = 4096;
constexpr size_t kCoverageCacheBytes = 32u << 20;

bool Rasterise(FontFace& face, uint32_t glyph, double size, double strokeRadius, Coverage& out) {
    FT_Face ft = face.ft();
    if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) != 0)
        return false;
    // Fixed point with 16 fraction bits: 0x10000 is 1. The shear is the tangent of 15 degrees, so
    // a point 10 pixels above the baseline moves about 2.7 to the right.
    FT_Matrix shear{0x10000,
                    face.obliqueSynthetic ? static_cast<FT_Fixed>(0.26794919 * 0x10000) : 0, 0,
                    0x10000};
    FT_Set_Transform(ft, &shear, nullptr);
    // Unhinted: the bitmaps are scaled and turned into distance fields after drawing, where grid
    // fitting only distorts, and a synthetic shear must apply to the outline as designed.
    const FT_Error err = FT_Load_Glyph(ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    // The transform stays on the face until changed, so it is cleared before the error check and
    // no path leaves the face sheared.
    FT_Set_Transform(ft, nullptr, nullptr);
    if (err != 0) return false;
    if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    // The strength is a 24th of the size: 64 units, one pixel, at size 24. It must come before
    // FT_Get_Glyph, which copies the outline out of the slot.
    if (face.emboldenSynthetic)
        FT_Outline_EmboldenXY(&ft->glyph->outline, static_cast<FT_Pos>(size * 64 / 24),
                              static_cast<FT_Pos>(size * 64 / 24));
    FT_Glyph raw = nullptr;
    if (FT_Get_Glyph(ft->glyph, &raw) != 0) return false;
    std::unique_ptr<FT_GlyphRec_, GlyphDeleter> g(raw);
    if (strokeRadius > 0) {
        FT_Stroker stroker = nullptr;
        if (FT_Stroker_New(ft->glyph->library, &stroker) != 0) return false;
        std::unique_ptr<FT_StrokerRec_, StrokerDeleter> own(stroker);
        FT_Stroker_Set(stroker, static_cast<FT_Fixed>(std::lround(strokeRadius * 64)),
                       FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        // With the last argument 1 the call frees the old glyph and stores the new one in raw; on
        // failure raw keeps the old. Ownership is released before and taken back after, so either
        // is freed once. The stroke replaces the fill: a band of strokeRadius on each side of the
        // contour.
        raw = g.release();
        const FT_Error stroked = FT_Glyph_Stroke(&raw, stroker, 1);
        g.reset(raw);
        if (stroked != 0) return false;
    }
    raw = g.release();
    const FT_Error rendered = FT_Glyph_To_Bitmap(&raw, FT_RENDER_MODE_NORMAL, nullptr, 1);
    g.reset(raw);
    if (rendered != 0) return false;
    auto* bg = reinterpret_cast<FT_BitmapGlyph>(g.get());
    if (bg->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    out.left = bg->left;
    out.top = bg->top;
    out.width = bg->bitmap.width;
    out.rows = bg->bitmap.rows;
    out.pixels.resize(static_cast<size_t>(out.width) * out.rows);
    // Rows are packed without padding, which lets Draw use the width as the pitch.
    for (unsigned y = 0; y < out.rows; ++y)
        std::copy_n(bg->bitmap.buffer + static_cast<ptrdiff_t>(y) * bg->bitmap.pitch, out.width,
                    out.pixels.data() + static_cast<size_t>(y) * out.width);
    return true;
}

// A colour glyph loaded into the face's slot: its strike bitmap, the scale from the strike to the
// size and the bitmap's top-left corner from the origin (pixels, y down).
struct ColorPlacement {
    // Points into the face's glyph slot, so it holds only until the next glyph is loaded in that
    // face.
    const FT_Bitmap* bitmap = nullptr;
    double left = 0;
    double top = 0;
    double scale = 1;
};

bool LoadColor(FontFace& face, uint32_t glyph, double size, ColorPlacement& out) {
    FT_Face ft = face.ft();
    if (ft->num_fixed_sizes <= 0) return false;
    int best = 0;  // the strike closest above the size, else the largest
    // With strikes of 32, 64 and 128 pixels, size 48 picks 64 and scales by 0.75; size 200 picks
    // 128 and scales by 1.5625.
    for (int i = 0; i < ft->num_fixed_sizes; ++i) {
        const double ppem = ft->available_sizes[i].y_ppem / 64.0;
        const double bestPpem = ft->available_sizes[best].y_ppem / 64.0;
        if ((ppem >= size && (bestPpem < size || ppem < bestPpem)) ||
            (bestPpem < size && ppem > bestPpem))
            best = i;
    }
    if (FT_Select_Size(ft, best) != 0) return false;
    FT_Set_Transform(ft, nullptr, nullptr);
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR) != 0) return false;
    if (ft->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    out.bitmap = &ft->glyph->bitmap;
    out.scale = size / (ft->available_sizes[best].y_ppem / 64.0);
    out.left = ft->glyph->bitmap_left * out.scale;
    out.top = -ft->glyph->bitmap_top * out.scale;
    return true;
}

// The pixels BlitColor may touch for an origin at (0, 0).
InkBox ColorInk(const ColorPlacement& c) {
    if (c.bitmap->width == 0 || c.bitmap->rows == 0) return {};
    if (c.bitmap->pixel_mode != FT_PIXEL_MODE_BGRA)  // grey strikes are blitted unscaled
        return {static_cast<int>(std::lround(c.left)), static_cast<int>(std::lround(c.top)),
                static_cast<int>(c.bitmap->width), static_cast<int>(c.bitmap->rows)};
    // One extra column and row match BlitColor's inclusive loops.
    return {static_cast<int>(std::floor(c.left)), static_cast<int>(std::floor(c.top)),
            static_cast<int>(std::ceil(c.bitmap->width * c.scale)) + 1,
            static_cast<int>(std::ceil(c.bitmap->rows * c.scale)) + 1};
}

// The outline glyph's coverage from this thread's cache, rendered on a miss; null on failure.
const Coverage* CachedCoverage(FontFace& face, uint32_t glyph, double size, double strokeRadius) {
    // The two synthetic flags belong in the key because Rasterise shears and emboldens by them.
    // Size and radius are rounded to 1/64, so sizes 12 and 12.005 share an entry.
    const std::string key = face.path() + '|' + std::to_string(face.ft()->face_index) + '|' +
                            std::to_string(glyph) + '|' + std::to_string(std::lround(size * 64)) +
                            '|' + std::to_string(std::lround(strokeRadius * 64)) + '|' +
                            (face.emboldenSynthetic ? 'b' : '-') +
                            (face.obliqueSynthetic ? 'i' : '-');
    thread_local std::unordered_map<std::string, Coverage> cache;
    thread_local size_t cachedBytes = 0;
    auto it = cache.find(key);
    if (it == cache.end()) {
        Coverage made;
        if (!Rasterise(face, glyph, size, strokeRadius, made)) return nullptr;
        if (cache.size() >= kCoverageCacheEntries ||
            cachedBytes + made.pixels.size() > kCoverageCacheBytes) {
            cache.clear();
            cachedBytes = 0;
        }
        cachedBytes += made.pixels.size();
        it = cache.emplace(key, std::move(made)).first;
    }
    // The pointer is good until a later miss clears the cache; other insertions do not move
    // entries.
    return &it->second;
}

// An infinite or NaN value must not reach lround, whose result is then unspecified. A NaN size
// already fails the comparison with 0.
bool Usable(double size, double strokeRadius) {
    return size > 0 && std::isfinite(size) && std::isfinite(strokeRadius);
}

}  // namespace

bool GlyphPainter::Measure(FontFace& face, uint32_t glyph, double size, InkBox& ink,
                           double strokeRadius) {
    ink = {};
    if (!Usable(size, strokeRadius)) return false;
    if (face.isColorBitmap()) {
        ColorPlacement c;
        if (!LoadColor(face, glyph, size, c)) return false;
        ink = ColorInk(c);
        return true;
    }
    const Coverage* c = CachedCoverage(face, glyph, size, strokeRadius);
    if (!c) return false;
    // A glyph without ink, such as a space, succeeds with the empty box set above.
    if (c->width > 0 && c->rows > 0)
        ink = {c->left, -c->top, static_cast<int>(c->width), static_cast<int>(c->rows)};
    return true;
}

bool GlyphPainter::Draw(FontFace& face, uint32_t glyph, double size, double penX, double baselineY,
                        const Paint& paint, const RgbaTarget& target, double strokeRadius) {
    if (!target.pixels || !Usable(size, strokeRadius) || !std::isfinite(penX) ||
        !std::isfinite(baselineY))
        return false;
    // Pens and baselines snap to whole pixels so that a glyph's pixels do not depend on where it
    // is drawn; shaped positions are kept to half a pixel without drift.
    baselineY = std::round(baselineY);
    penX = std::round(penX);
    if (face.isColorBitmap()) {
        ColorPlacement c;
        if (!LoadColor(face, glyph, size, c)) return false;
        const FT_Bitmap& bm = *c.bitmap;
        if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
            BlitColor(bm, penX + c.left, baselineY + c.top, c.scale, paint, target);
        } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            BlitCoverage(bm, static_cast<int>(std::lround(penX + c.left)),
                         static_cast<int>(std::lround(baselineY + c.top)), paint, target);
        }
        return true;
    }
    const Coverage* c = CachedCoverage(face, glyph, size, strokeRadius);
    if (!c) return false;
    FT_Bitmap bm{};
    bm.rows = c->rows;
    bm.width = c->width;
    bm.pitch = static_cast<int>(c->width);
    bm.buffer = const_cast<unsigned char*>(c->pixels.data());
    // The glyph's top counts upwards from the baseline: baseline 20 with top 12 puts the first row
    // at 8.
    BlitCoverage(bm, static_cast<int>(penX) + c->left, static_cast<int>(baselineY) - c->top, paint,
                 target);
    return true;
}

}  // namespace platform::text
