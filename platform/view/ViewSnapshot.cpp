/*
 * Renders a layer tree on the CPU into a canvas of premultiplied R, G, B, A bytes. A draw clears
 * the canvas, derives the pixel scale and walks the tree with the tree mutex held, painting
 * background, contents, sublayers and border of a layer in that order. Pixels known to be wholly
 * covered are blended in runs, and edge pixels are weighed by their coverage. The canvas, the mask
 * stack and the image cache stay in Impl between draws and have no lock of their own, so one
 * snapshot object must not draw on two threads at once.
 */
#include "platform/view/ViewSnapshot.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/MutexLock.h"
#include "platform/SystemLog.h"
#include "platform/image/ContentScaler.h"
#include "platform/image/ImageOrientation.h"

namespace platform {

namespace view_snapshot_detail {

constexpr const char* kSnapshotTag = "ViewSnapshot";
// Pixel coordinates are kept within this range before any integer conversion.
constexpr double kCoordinateLimit = 1e9;

// A rectangle in pixels with rounded corners (radius 0: square).
struct RoundRect {
    double l = 0, t = 0, r = 0, b = 0;
    double radius = 0;
};

struct Span {
    int begin = 0;
    int end = 0;  // exclusive
};

// Rounded division by 255 for products of two bytes, without a divide: 255 * 255 = 65025 becomes
// 65153 + 254 = 65407, and the shift gives 255.
inline uint32_t Div255(uint32_t v) {
    return (v + 128 + ((v + 128) >> 8)) >> 8;
}

inline double Clamp01(double v) {  // NaN gives 0
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

// Finite and within the limit (sums of opposite infinities come out as 0).
inline double Limit(double v) {
    if (std::isnan(v)) return 0;
    return v < -kCoordinateLimit ? -kCoordinateLimit
                                 : (v > kCoordinateLimit ? kCoordinateLimit : v);
}

// Length of the overlap of pixel p with lo..hi: pixel 3 against 3.25..10 gives 4 - 3.25 = 0.75.
// Without overlap the difference is negative and clamps to 0.
inline double Cover1D(int p, double lo, double hi) {
    return Clamp01(std::min(double(p) + 1, hi) - std::max(double(p), lo));
}

// Share of pixel (px, py) inside `q`: exact for straight edges, a distance ramp at the corners.
double Coverage(const RoundRect& q, int px, int py) {
    if (q.radius > 0) {
        const double cx = px + 0.5;
        const double cy = py + 0.5;
        const double inL = q.l + q.radius, inR = q.r - q.radius;
        const double inT = q.t + q.radius, inB = q.b - q.radius;
        const bool cornerX = cx < inL || cx > inR;
        const bool cornerY = cy < inT || cy > inB;
        // Only the four corner squares see the curve; a pixel centre outside them is bounded by
        // straight edges alone.
        if (cornerX && cornerY) {
            const double kx = cx < inL ? inL : inR;
            const double ky = cy < inT ? inT : inB;
            // Signed distance from the pixel centre to the arc, negative inside. A centre on the
            // arc gives 0.5, and one half a pixel or more inside gives 1. The minimum below keeps
            // a corner pixel from exceeding what the straight edges allow.
            const double d = std::hypot(cx - kx, cy - ky) - q.radius;
            return std::min(Clamp01(0.5 - d), Cover1D(px, q.l, q.r) * Cover1D(py, q.t, q.b));
        }
    }
    return Cover1D(px, q.l, q.r) * Cover1D(py, q.t, q.b);
}

// The pixels of row `py` that lie wholly inside `q`.
Span FullSpan(const RoundRect& q, int py) {
    // A row that the top or bottom edge cuts has no wholly covered pixel.
    if (double(py) < q.t || double(py) + 1 > q.b) return {};
    double inset = 0;
    // Rows touching the corner bands leave out the full radius on both sides. This may miss
    // covered pixels but never claims a partly covered one; the missed ones go through Coverage
    // instead. With l = 2.5, r = 20 and radius 4 the span is 7..16.
    if (q.radius > 0 && (double(py) < q.t + q.radius || double(py) + 1 > q.b - q.radius)) {
        inset = q.radius;
    }
    const double lo = std::ceil(q.l + inset);
    const double hi = std::floor(q.r - inset);
    if (hi <= lo) return {};
    return {int(lo), int(hi)};
}

// Disjoint spans collapse to an empty one, so the result never ends before it begins.
Span Intersect(Span a, Span b) {
    Span s{std::max(a.begin, b.begin), std::min(a.end, b.end)};
    if (s.end < s.begin) s.end = s.begin;
    return s;
}

// Premultiplied R, G, B, A of a colour; false for colours of other spaces (not drawn).
bool PremultipliedBytes(const PlatformColor& color, std::array<uint8_t, 4>* out) {
    const auto& c = color.components();
    double r, g, b, a;
    if (color.space() == PlatformColor::Space::kRGB && c.size() >= 4) {
        r = c[0], g = c[1], b = c[2], a = c[3];
    } else if (color.space() == PlatformColor::Space::kGrey && c.size() >= 2) {
        r = g = b = c[0];
        a = c[1];
    } else {
        return false;
    }
    // One infinite or NaN component rejects the whole colour, while finite ones outside 0..1 are
    // clamped. Red 1 at alpha 0.5 becomes 128, 0, 0, 128.
    for (double* v : {&r, &g, &b, &a}) {
        if (!std::isfinite(*v)) return false;
        *v = Clamp01(*v);
    }
    *out = {uint8_t(std::lround(r * a * 255)), uint8_t(std::lround(g * a * 255)),
            uint8_t(std::lround(b * a * 255)), uint8_t(std::lround(a * 255))};
    // A colour whose alpha rounds to 0 is reported as false too, so callers skip the fill.
    return (*out)[3] != 0;
}

// Source over destination, both premultiplied, the source weighed by k (0..255).
inline void BlendPixel(uint8_t* d, const uint8_t* s, uint32_t k) {
    uint32_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
    if (k != 255) {
        // Colour and alpha shrink together, which keeps the weighed source premultiplied.
        s0 = Div255(s0 * k), s1 = Div255(s1 * k), s2 = Div255(s2 * k), s3 = Div255(s3 * k);
    }
    if (s3 == 255) {
        d[0] = uint8_t(s0), d[1] = uint8_t(s1), d[2] = uint8_t(s2), d[3] = 255;
        return;
    }
    if (s3 == 0 && (s0 | s1 | s2) == 0) return;
    const uint32_t inv = 255 - s3;
    // The source adds to what its alpha lets through: alpha 128 over an opaque pixel gives 128 +
    // 127 = 255. The minimum stops a sum above 255 from wrapping round in the byte.
    d[0] = uint8_t(std::min<uint32_t>(255, s0 + Div255(d[0] * inv)));
    d[1] = uint8_t(std::min<uint32_t>(255, s1 + Div255(d[1] * inv)));
    d[2] = uint8_t(std::min<uint32_t>(255, s2 + Div255(d[2] * inv)));
    d[3] = uint8_t(std::min<uint32_t>(255, s3 + Div255(d[3] * inv)));
}

// Full-coverage source over destination along a row.
void BlendRow(uint8_t* d, const uint8_t* s, int count) {
    for (int i = 0; i < count; ++i, d += 4, s += 4) {
        const uint32_t a = s[3];
        if (a == 255) {
            std::memcpy(d, s, 4);
        } else if (a != 0 || (s[0] | s[1] | s[2]) != 0) {
            BlendPixel(d, s, 255);
        }
    }
}

void FillRow(uint8_t* d, const std::array<uint8_t, 4>& c, int count) {
    // An opaque colour replaces the pixels without reading them; any other has to be blended with
    // each one.
    if (c[3] == 255) {
        for (int i = 0; i < count; ++i, d += 4) std::memcpy(d, c.data(), 4);
        return;
    }
    for (int i = 0; i < count; ++i, d += 4) BlendPixel(d, c.data(), 255);
}

// The source pixel that displayed pixel (x, y) of an oriented image shows.
void StoredPixelOf(ImageOrientation o, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t x,
                   uint32_t y, uint32_t* sx, uint32_t* sy) {
    // Mirroring is undone on the displayed x first, so each mirrored case can share the rotation
    // of its plain partner.
    if (IsMirrored(o)) x = dw - 1 - x;
    // For kRight and a stored 4x2 picture, the displayed one is 2x4 and its top-left pixel comes
    // from stored (0, 1), the bottom-left.
    switch (o) {
        case ImageOrientation::kDown:
        case ImageOrientation::kDownMirrored:
            *sx = sw - 1 - x, *sy = sh - 1 - y;
            return;
        case ImageOrientation::kLeft:
        case ImageOrientation::kLeftMirrored:
            *sx = sw - 1 - y, *sy = x;
            return;
        case ImageOrientation::kRight:
        case ImageOrientation::kRightMirrored:
            *sx = y, *sy = sh - 1 - x;
            return;
        default:
            *sx = x, *sy = y;
            return;
    }
}

// Contents as the drawing needs them: upright, premultiplied R, G, B, A.
struct ConvertedImage {
    // Weak, so the cache does not keep a picture alive after its owners drop it.
    std::weak_ptr<const RgbaImage> source;
    // Address for a quick first comparison. A new picture may reuse the address of a dead one, so
    // a match counts only if `source` still locks to the same picture.
    const RgbaImage* key = nullptr;
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    // The value of Impl's useClock at the last hit or conversion; the smallest marks the entry to
    // replace first.
    uint64_t lastUse = 0;
};

void Convert(const RgbaImage& image, ConvertedImage* out) {
    const ImageOrientation o = image.orientation();
    const uint32_t sw = image.width(), sh = image.height();
    const bool turned = IsQuarterTurn(o);
    out->width = turned ? sh : sw;
    out->height = turned ? sw : sh;
    // A quarter turn swaps the sides but not the number of pixels, so the stored sides serve for
    // the size.
    out->pixels.resize(size_t(sw) * sh * 4);
    const uint8_t* src = image.pixels().data();
    const ImageAlphaInfo info = image.alphaInfo();
    const bool first = ImageAlphaInfoIsFirst(info);
    const bool straight = info == ImageAlphaInfo::kLast || info == ImageAlphaInfo::kFirst;
    const bool opaque = !ImageAlphaInfoHasAlpha(info);
    uint8_t* d = out->pixels.data();
    for (uint32_t y = 0; y < out->height; ++y) {
        for (uint32_t x = 0; x < out->width; ++x, d += 4) {
            uint32_t sx, sy;
            StoredPixelOf(o, sw, sh, out->width, x, y, &sx, &sy);
            // Source rows are taken as tightly packed, sw * 4 bytes each.
            const uint8_t* s = src + (size_t(sy) * sw + sx) * 4;
            uint32_t r, g, b, a;
            if (first) {
                a = s[0], r = s[1], g = s[2], b = s[3];
            } else {
                r = s[0], g = s[1], b = s[2], a = s[3];
            }
            // The fourth channel of a format without alpha is ignored, whatever its byte holds.
            if (opaque) {
                a = 255;
            } else if (straight) {
                // Straight colours are multiplied here once: 200 at alpha 128 becomes 100.
                r = Div255(r * a), g = Div255(g * a), b = Div255(b * a);
            } else {  // premultiplied colours never exceed their alpha
                r = std::min(r, a), g = std::min(g, a), b = std::min(b, a);
            }
            d[0] = uint8_t(r), d[1] = uint8_t(g), d[2] = uint8_t(b), d[3] = uint8_t(a);
        }
    }
}

// Depth-first search that stops at the first hit; the caller must hold the tree mutex. Hidden
// layers are searched as well, and the depth limit is the one drawLayer uses, so layers too deep
// to be drawn do not count.
bool HasSpecialContentLocked(const Layer& layer, int depth) REQUIRES(Layer::treeMutex()) {
    if (depth > ViewSnapshot::kMaxDepth) return false;
    if (layer.kind() == LayerKind::kOpenGL || layer.kind() == LayerKind::kTransform ||
        layer.lockedState().animationRunning) {
        return true;
    }
    for (const auto& sub : layer.lockedSublayers()) {
        if (HasSpecialContentLocked(*sub, depth + 1)) return true;
    }
    return false;
}

}  // namespace view_snapshot_detail

namespace vsd = view_snapshot_detail;

struct ViewSnapshot::Impl {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> canvas;
    std::vector<uint8_t> scaled;  // the visible part of scaled contents
    ContentScaler scaler;
    // A stack: drawLayer pushes a mask before painting what lies inside it and pops it afterwards,
    // so it must be balanced on each path.
    std::vector<vsd::RoundRect> roundClips;  // rounded masks of the layers above
    std::array<vsd::ConvertedImage, 8> images;
    uint64_t useClock = 0;
    bool screenContent = false;
    // Not reset by draw, so one snapshot object logs the depth limit once.
    bool depthLogged = false;

    void drawLayer(const Layer& layer, double left, double top, double sx, double sy,
                   vsd::RoundRect clip, int depth) REQUIRES(Layer::treeMutex());
    void fill(const vsd::RoundRect& shape, const vsd::RoundRect* hole,
              const std::array<uint8_t, 4>& color, const vsd::RoundRect& clip);
    void drawContents(const RgbaImageRef& image, const vsd::RoundRect& dest,
                      const vsd::RoundRect& clip);
    // The result refers to an entry of `images`, which a later call may overwrite.
    const vsd::ConvertedImage& converted(const RgbaImageRef& image);
    // Coverage of pixel (x, y) by the clip rectangle and the rounded masks.
    double clipCoverage(const vsd::RoundRect& clip, int x, int y) const {
        double k = vsd::Coverage(clip, x, y);
        for (const auto& q : roundClips) k *= vsd::Coverage(q, x, y);
        return k;
    }
    // Pixels of row y that the clip and all the masks cover wholly; for them clipCoverage would be
    // 1 and need not be computed.
    vsd::Span clipFullSpan(const vsd::RoundRect& clip, int y) const {
        vsd::Span s = vsd::FullSpan(clip, y);
        for (const auto& q : roundClips) s = vsd::Intersect(s, vsd::FullSpan(q, y));
        return s;
    }
    // Rows and columns of pixels that `r` (within the clip and canvas) touches; false when none.
    bool pixelBox(const vsd::RoundRect& r, const vsd::RoundRect& clip, int* x0, int* y0, int* x1,
                  int* y1) const {
        // The bounds widen to whole pixels: 2.3..5.1 touches columns 2 to 5, so x0 = 2 and the
        // exclusive x1 = 6. Limiting to the canvas first keeps the later row writes inside the
        // buffer.
        const double l = std::max({r.l, clip.l, 0.0}), t = std::max({r.t, clip.t, 0.0});
        const double rr = std::min({r.r, clip.r, double(width)});
        const double b = std::min({r.b, clip.b, double(height)});
        if (!(rr > l && b > t)) return false;
        *x0 = int(std::floor(l)), *y0 = int(std::floor(t));
        *x1 = int(std::ceil(rr)), *y1 = int(std::ceil(b));
        return *x1 > *x0 && *y1 > *y0;
    }
};

ViewSnapshot::ViewSnapshot() : impl_(std::make_unique<Impl>()) {}
ViewSnapshot::~ViewSnapshot() = default;

uint32_t ViewSnapshot::width() const {
    return impl_->width;
}
uint32_t ViewSnapshot::height() const {
    return impl_->height;
}
// Null until a draw has passed the size check. The pointer leads into the canvas, so the next draw
// may overwrite the pixels or move them.
const uint8_t* ViewSnapshot::pixels() const {
    return impl_->width == 0 ? nullptr : impl_->canvas.data();
}

bool ViewSnapshot::draw(const Layer& layer, uint32_t width, uint32_t height, Options options) {
    // Checked before any state changes, so a refused size leaves the former picture in place.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        PLATFORM_LOG(kWarning, vsd::kSnapshotTag, "refused snapshot size %ux%u (sides 1..%u)",
                     width, height, kMaxSide);
        return false;
    }
    Impl& m = *impl_;
    m.width = width;
    m.height = height;
    m.canvas.resize(size_t(width) * height * 4);
    // resize keeps the bytes of the former draw, so without this the old picture would show
    // through.
    std::memset(m.canvas.data(), 0, m.canvas.size());
    m.screenContent = options.screenContent;
    m.roundClips.clear();
    MutexLock lock(Layer::treeMutex());
    // Only the size of the root frame counts. Its origin is ignored, and the root's corner lands
    // on canvas pixel (0, 0).
    const Size bounds = layer.lockedState().frame.size;
    if (!(bounds.width > 0 && bounds.height > 0)) return true;  // nothing to scale: transparent
    // Pixels per layer unit: a layer 100 wide drawn 200 pixels wide has sx = 2. The two scales may
    // differ, which stretches the picture.
    const double sx = double(width) / bounds.width;
    const double sy = double(height) / bounds.height;
    const vsd::RoundRect canvas{0, 0, double(width), double(height), 0};
    m.drawLayer(layer, 0, 0, sx, sy, canvas, 0);
    return true;
}

// `left` and `top` are this layer's corner in canvas pixels, before limiting. `clip` is the plain
// rectangle left by the masking layers above, and their rounded corners are in roundClips. The
// background and border obey that incoming clip; contents and sublayers obey the narrower `inner`.
void ViewSnapshot::Impl::drawLayer(const Layer& layer, double left, double top, double sx,
                                   double sy, vsd::RoundRect clip, int depth) {
    const LayerState& s = layer.lockedState();
    // Returning before the recursion hides the whole subtree.
    if (s.hidden) return;
    if (depth > kMaxDepth) {
        if (!depthLogged) {
            PLATFORM_LOG(kWarning, vsd::kSnapshotTag, "layers below depth %d are not drawn",
                         kMaxDepth);
            depthLogged = true;
        }
        return;
    }
    // The edges are limited because they are later turned into integers, where a value out of
    // range would be undefined.
    const vsd::RoundRect own{vsd::Limit(left), vsd::Limit(top),
                             vsd::Limit(left + s.frame.size.width * sx),
                             vsd::Limit(top + s.frame.size.height * sy), 0};
    // The smaller scale keeps corners circular when sx and sy differ.
    const double unit = std::min(sx, sy);
    vsd::RoundRect rounded = own;
    // A radius above half the shorter side would make opposite corners overlap: 30 on a box of
    // 60x20 pixels becomes 10.
    rounded.radius = std::min({s.cornerRadius * unit, (own.r - own.l) / 2, (own.b - own.t) / 2});
    // Written as a negated test so that NaN ends up as 0 along with negative values.
    if (!(rounded.radius > 0)) rounded.radius = 0;

    std::array<uint8_t, 4> color;
    if (s.backgroundColor && vsd::PremultipliedBytes(*s.backgroundColor, &color)) {
        fill(rounded, nullptr, color, clip);
    }

    // Contents and sublayers are clipped to the rounded bounds of a masking layer.
    vsd::RoundRect inner = clip;
    bool pushed = false;
    // The masking rectangle is simply intersected into `inner`. A rounded one cannot be merged
    // that way, since two rounded rectangles seldom intersect in another, so it is also kept in
    // roundClips and multiplied in per pixel.
    if (s.masksToBounds) {
        inner = {std::max(clip.l, own.l), std::max(clip.t, own.t), std::min(clip.r, own.r),
                 std::min(clip.b, own.b), 0};
        if (rounded.radius > 0) {
            roundClips.push_back(rounded);
            pushed = true;
        }
    }
    const bool clipEmpty = !(inner.r > inner.l && inner.b > inner.t);
    // The contents of an OpenGL layer appear only when the caller asked for screen content; its
    // background, sublayers and border are drawn either way.
    const bool showContents = layer.kind() != LayerKind::kOpenGL || screenContent;
    if (!clipEmpty && s.contents && showContents) {
        const Size picture = s.contents->size();
        vsd::RoundRect dest = own;
        const double bw = own.r - own.l, bh = own.b - own.t;
        // An empty picture or box keeps `dest` equal to the bounds, which avoids dividing by zero
        // below.
        if (s.contentsGravity != ContentsGravity::kResize && picture.width > 0 &&
            picture.height > 0 && bw > 0 && bh > 0) {
            // A 200x100 picture in a 100x100 box has fit 0.5 and cover 1. Fitted, it is 100x50 and
            // starts 25 below the top; covering, it is 200x100 and reaches 50 past both sides,
            // where only a clip cuts it off.
            const double fit = std::min(bw / picture.width, bh / picture.height);
            const double cover = std::max(bw / picture.width, bh / picture.height);
            const double k = s.contentsGravity == ContentsGravity::kResizeAspect ? fit : cover;
            const double w = picture.width * k, h = picture.height * k;
            dest = {own.l + (bw - w) / 2, own.t + (bh - h) / 2, own.l + (bw + w) / 2,
                    own.t + (bh + h) / 2, 0};
        }
        drawContents(s.contents, dest, inner);
    }
    // An empty clip ends the walk here, as nothing deeper could reach the canvas.
    if (!clipEmpty) {
        for (const auto& sub : layer.lockedSublayers()) {
            // A sublayer's origin is relative to this layer, so it is scaled and added to the
            // corner. The unlimited `left` and `top` are passed on, and limiting happens anew in
            // each call.
            const Rect f = sub->lockedState().frame;
            drawLayer(*sub, left + f.origin.x * sx, top + f.origin.y * sy, sx, sy, inner,
                      depth + 1);
        }
    }
    // Popped before the border, which is painted over the contents and sublayers and is not cut by
    // the layer's own mask.
    if (pushed) roundClips.pop_back();

    if (s.borderColor && s.borderWidth > 0 && vsd::PremultipliedBytes(*s.borderColor, &color)) {
        // The border lies inside the bounds: the outer shape is filled except for this hole, inset
        // by the border width on each side.
        vsd::RoundRect hole{own.l + s.borderWidth * sx, own.t + s.borderWidth * sy,
                            own.r - s.borderWidth * sx, own.b - s.borderWidth * sy, 0};
        // Subtracting the width keeps the inner and outer arcs concentric; a border wider than the
        // radius gets a square inner corner.
        hole.radius = std::max(0.0, rounded.radius - s.borderWidth * unit);
        // A border that meets itself in the middle leaves no hole, so the whole shape is filled.
        if (!(hole.r > hole.l && hole.b > hole.t)) {
            fill(rounded, nullptr, color, clip);
        } else {
            fill(rounded, &hole, color, clip);
        }
    }
}

void ViewSnapshot::Impl::fill(const vsd::RoundRect& shape, const vsd::RoundRect* hole,
                              const std::array<uint8_t, 4>& color, const vsd::RoundRect& clip) {
    int x0, y0, x1, y1;
    if (!pixelBox(shape, clip, &x0, &y0, &x1, &y1)) return;
    const size_t stride = size_t(width) * 4;
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = canvas.data() + size_t(y) * stride;
        const vsd::Span full = vsd::Intersect(clipFullSpan(clip, y), vsd::FullSpan(shape, y));
        // Pixels wholly inside the hole get no colour and are jumped over in one step.
        const vsd::Span none = hole ? vsd::FullSpan(*hole, y) : vsd::Span{};
        for (int x = x0; x < x1;) {
            if (x >= none.begin && x < none.end) {
                x = none.end;
                continue;
            }
            // Runs are used only without a hole, because `full` does not know of the hole's edge
            // and could paint pixels that it cuts in part.
            if (!hole && x >= full.begin && x < full.end) {
                const int end = std::min(full.end, x1);
                vsd::FillRow(row + size_t(x) * 4, color, end - x);
                x = end;
                continue;
            }
            // The coverages multiply as if independent: a shape edge through the middle of an
            // unclipped pixel gives 0.5, hence weight 128. With a hole, the share that it takes is
            // removed as well.
            double k = clipCoverage(clip, x, y) * vsd::Coverage(shape, x, y);
            if (hole) k *= 1 - vsd::Coverage(*hole, x, y);
            const uint32_t weight = uint32_t(std::lround(k * 255));
            if (weight > 0) vsd::BlendPixel(row + size_t(x) * 4, color.data(), weight);
            ++x;
        }
    }
}

const vsd::ConvertedImage& ViewSnapshot::Impl::converted(const RgbaImageRef& image) {
    ++useClock;
    vsd::ConvertedImage* slot = nullptr;
    for (auto& entry : images) {
        if (entry.key == image.get() && entry.source.lock() == image) {
            entry.lastUse = useClock;
            return entry;
        }
        // Picks the first expired entry, or else the least recently used one. An entry never
        // filled has an empty weak pointer and so counts as expired, which fills free places
        // before live pictures are replaced.
        if (!slot || entry.source.expired() || entry.lastUse < slot->lastUse) {
            if (!slot || !slot->source.expired()) slot = &entry;
        }
    }
    slot->source = image;
    slot->key = image.get();
    slot->lastUse = useClock;
    // The entry keeps its pixel vector, so its memory can be reused by the next picture.
    vsd::Convert(*image, slot);
    return *slot;
}

void ViewSnapshot::Impl::drawContents(const RgbaImageRef& image, const vsd::RoundRect& dest,
                                      const vsd::RoundRect& clip) {
    // Contents land on whole pixels, as the platform's pixel-aligned layers do.
    const int64_t dx0 = std::llround(vsd::Limit(dest.l)), dy0 = std::llround(vsd::Limit(dest.t));
    const int64_t dx1 = std::llround(vsd::Limit(dest.r)), dy1 = std::llround(vsd::Limit(dest.b));
    const int64_t dw = dx1 - dx0, dh = dy1 - dy0;
    // Contents that round to no width or height are dropped: 3.1..3.4 snaps to 3..3.
    if (dw <= 0 || dh <= 0) return;
    const vsd::RoundRect snapped{double(dx0), double(dy0), double(dx1), double(dy1), 0};
    int x0, y0, x1, y1;
    if (!pixelBox(snapped, clip, &x0, &y0, &x1, &y1)) return;
    // Converted only after the box test, so a picture outside the clip costs no conversion and
    // takes no cache entry.
    const vsd::ConvertedImage& c = converted(image);
    if (c.width == 0 || c.height == 0) return;

    // Pixel (x, y) of the scaled contents is base + (y - baseY) * baseStride + (x - baseX) * 4.
    const uint8_t* base = nullptr;
    size_t baseStride = 0;
    int64_t baseX = 0, baseY = 0;
    // At its own size the picture needs no scaling, and its converted pixels are read in place.
    if (dw == int64_t(c.width) && dh == int64_t(c.height)) {
        base = c.pixels.data();
        baseStride = size_t(c.width) * 4;
        baseX = dx0, baseY = dy0;
    } else if (dw <= ContentScaler::kMaxSide && dh <= ContentScaler::kMaxSide) {
        // Only the visible window is scaled, so the memory needed is bounded by the canvas and not
        // by dw and dh.
        baseStride = size_t(x1 - x0) * 4;
        scaled.resize(baseStride * size_t(y1 - y0));
        // The full target size sets the scale and the offsets choose the window: contents starting
        // at -50 and seen from column 0 have an x offset of 50.
        if (!scaler.scale(c.pixels.data(), size_t(c.width) * 4, int(c.width), int(c.height),
                          int(dw), int(dh), int(x0 - dx0), int(y0 - dy0), x1 - x0, y1 - y0,
                          scaled.data(), baseStride)) {
            return;
        }
        base = scaled.data();
        // `scaled` begins at the window's corner, not at that of the contents, so the base moves
        // with it.
        baseX = x0, baseY = y0;
    }
    const size_t stride = size_t(width) * 4;
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = canvas.data() + size_t(y) * stride;
        const vsd::Span full = clipFullSpan(clip, y);
        const uint8_t* srcRow = nullptr;
        uint32_t sampleY = 0;
        if (base) {
            srcRow = base + size_t(y - baseY) * baseStride;
        } else {  // nearest sample of a picture too large to scale
            // Samples at the pixel centre: with dh four times c.height, rows 0 to 3 read sample 0
            // and row 4 reads 1, from 4.5 / 4 = 1.125. The minimum keeps rounding from going past
            // the last row.
            sampleY = uint32_t(std::min<double>(c.height - 1, (y - dy0 + 0.5) * c.height / dh));
        }
        for (int x = x0; x < x1;) {
            // A run needs source pixels side by side in memory, so the nearest-sample path cannot
            // use it.
            if (srcRow && x >= full.begin && x < full.end) {
                const int end = std::min(full.end, x1);
                vsd::BlendRow(row + size_t(x) * 4, srcRow + size_t(x - baseX) * 4, end - x);
                x = end;
                continue;
            }
            // Wholly covered pixels reach this line only when sampling without a scaled row; they
            // skip the coverage sums.
            const double k = (x >= full.begin && x < full.end) ? 1.0 : clipCoverage(clip, x, y);
            const uint32_t weight = uint32_t(std::lround(k * 255));
            if (weight > 0) {
                const uint8_t* p;
                if (srcRow) {
                    p = srcRow + size_t(x - baseX) * 4;
                } else {
                    const auto sampleX =
                        uint32_t(std::min<double>(c.width - 1, (x - dx0 + 0.5) * c.width / dw));
                    p = c.pixels.data() + (size_t(sampleY) * c.width + sampleX) * 4;
                }
                vsd::BlendPixel(row + size_t(x) * 4, p, weight);
            }
            ++x;
        }
    }
}

// Null until a draw has set a size. The alpha info has to match the canvas, whose colours are
// premultiplied with alpha as the last byte.
RgbaImageRef ViewSnapshot::image(double scale) const {
    if (impl_->width == 0) return nullptr;
    return RgbaImage::Create(impl_->width, impl_->height, impl_->canvas,
                             ImageAlphaInfo::kPremultipliedLast, scale);
}

bool ViewSnapshot::drawToPixelBuffer(const Layer& layer, PixelBuffer& buffer, Options options) {
    const PixelFormat format = buffer.Format();
    if (format != PixelFormat::kBGRA32 && format != PixelFormat::kRGBA32) {
        PLATFORM_LOG(kWarning, vsd::kSnapshotTag, "refused pixel buffer format %s",
                     PixelFormatName(format).c_str());
        return false;
    }
    // Compared at full width before the casts to 32 bits below, which could otherwise wrap a huge
    // side to a small, acceptable one.
    if (buffer.Width() > kMaxSide || buffer.Height() > kMaxSide) {
        PLATFORM_LOG(kWarning, vsd::kSnapshotTag, "refused pixel buffer size %zux%zu",
                     buffer.Width(), buffer.Height());
        return false;
    }
    // The tree is drawn into the canvas first, so the buffer is locked only for the copy and stays
    // untouched when the draw is refused.
    if (!draw(layer, uint32_t(buffer.Width()), uint32_t(buffer.Height()), options)) return false;
    // Taken before the base address is asked for and held until the copy is done.
    PixelBufferLock lock(buffer, kLockReadWrite);
    uint8_t* dst = buffer.BaseAddressOfPlane(0);
    const size_t dstStride = buffer.BytesPerRowOfPlane(0);
    if (!dst) return false;
    const int w = int(impl_->width), h = int(impl_->height);
    if (format == PixelFormat::kBGRA32) {
        // libyuv names formats by their 32-bit words: R, G, B, A bytes are its "ABGR", B, G, R,
        // A bytes its "ARGB".
        return libyuv::ABGRToARGB(impl_->canvas.data(), w * 4, dst, int(dstStride), w, h) == 0;
    }
    // Copied row by row because a buffer row may be longer than w * 4 bytes.
    for (int y = 0; y < h; ++y) {
        std::memcpy(dst + size_t(y) * dstStride, impl_->canvas.data() + size_t(y) * w * 4,
                    size_t(w) * 4);
    }
    return true;
}

bool ViewSnapshot::hasSpecialContent(const Layer& layer) {
    // The recursive search expects this lock to be held and does not take it itself.
    MutexLock lock(Layer::treeMutex());
    return vsd::HasSpecialContentLocked(layer, 0);
}

}  // namespace platform
