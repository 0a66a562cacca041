/*
 * Draws one I420 frame of a mix on the CPU. Configure prepares what depends on the layout alone:
 * the background planes, each track's pixel spans and the border weights. Compose then fills the
 * frame with the background and lays the tracks over it in layout order, a later track over an
 * earlier one. A picture is resampled into samples_, colour converted there and then written into
 * the frame. The scratch buffers are members reused from track to track and frame to frame, so
 * Configure comes first and calls on one compositor must not overlap.
 */
#include "engine/tools/mix_composer/MixCpuCompositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/log/UmbLog.h"
#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/tools/mix_composer/MixColourMatrix.h"
#include "engine/tools/mix_composer/MixPicturePlanes.h"
#include "engine/tools/mix_composer/MixServiceLog.h"
#include "renderer/nodes/LoadableNodeGeometry.h"

namespace zerivo::nerbo {

namespace {

// Log a picture the compositor cannot read once in this many.
constexpr uint32_t kMixUnreadableLogEvery = 250;

// The pixels whose centres lie in [a, b), within [0, size).
std::pair<int32_t, int32_t> MixPixelSpan(double a, double b, int32_t size) {
    // Clamping a NaN leaves a NaN, and turning that into an integer is undefined, so a span with a
    // non-finite end becomes empty here. For finite ends, a = 0.5 and b = 2.5 give {0, 2}: pixels
    // 0 and 1, with centres 0.5 and 1.5, while the centre at 2.5 falls on the open end.
    if (!std::isfinite(a) || !std::isfinite(b)) return {0, 0};
    const double lo = std::clamp(std::ceil(a - 0.5), 0.0, double(size));
    const double hi = std::clamp(std::ceil(b - 0.5), 0.0, double(size));
    return {int32_t(lo), int32_t(hi)};
}

// `value` over `*dst` by n parts of d.
void MixBlend(uint8_t* dst, int32_t value, int32_t n, int32_t d) {
    // Nothing covered leaves the byte as it is and full cover writes the value exactly; between
    // them the mean is rounded to nearest. 200 over 100 by 1 part of 4 gives (200 + 300 + 2) / 4 =
    // 125.
    if (n <= 0) return;
    if (n >= d) {
        *dst = uint8_t(value);
        return;
    }
    *dst = uint8_t((value * n + int32_t(*dst) * (d - n) + d / 2) / d);
}

}  // namespace

MixCpuCompositor::MixCpuCompositor() = default;
MixCpuCompositor::~MixCpuCompositor() = default;

// Can be called again: the background and the track plans are rebuilt from the new layout. A
// refused size returns before anything is stored, so the previous layout stays in use.
int32_t MixCpuCompositor::Configure(const MixCpuLayout& layout) {
    if (layout.width < 1 || layout.height < 1 || layout.width > kMixLayoutMaxSide ||
        layout.height > kMixLayoutMaxSide) {
        UMB_LOGE(kMixCpuComposeTag, "cpu compositor size error:[width:%d, height:%d]", layout.width,
                 layout.height);
        return kMixLayoutSizeError;
    }
    // Stored before the track loop because PlanBorder reads the size from layout_.
    layout_ = layout;
    background_ = MixCpuBackground::Make(layout.width, layout.height, layout.backgroundRgb,
                                         layout.backgroundPixels, layout.backgroundWidth,
                                         layout.backgroundHeight, layout.backgroundMode);
    tracks_.clear();
    for (const MixCpuLayout::Track& track : layout_.tracks) {
        TrackPlan plan;
        // A radius without a width still needs a plan, since rounded corners have to be cut out of
        // the track.
        plan.bordered = track.border.width > 0.0f || track.border.cornerRadius > 0.0f;
        if (plan.bordered) {
            const MixTrackBorder border(track.rect, track.border, layout.width, layout.height);
            const auto [x0, x1] = MixPixelSpan(border.left(), border.right(), layout.width);
            const auto [y0, y1] = MixPixelSpan(border.top(), border.bottom(), layout.height);
            plan.xs = Span{x0, x1};
            plan.ys = Span{y0, y1};
            plan.rounded = border.rounded();
            std::copy(border.colour(), border.colour() + 3, plan.colour);
            // The spans, the rounded flag and the colour are set by now; PlanBorder reads the
            // spans and the flag from the plan.
            if (!plan.xs.empty() && !plan.ys.empty()) PlanBorder(border, &plan);
        }
        // Added even when its spans are empty, so that index i means the same track in tracks_, in
        // the layout and in the layers given to Compose.
        tracks_.push_back(std::move(plan));
    }
    return 0;
}

// Draws into the caller's frame and returns false, with its pixels untouched, when the frame does
// not match the configured size and format. For a bordered track the order is fixed: save what
// lies under it, show the background, draw the picture, then the border, because each step mixes
// with what the one before left.
bool MixCpuCompositor::Compose(const std::vector<MixCpuLayer>& layers, VideoFrame& out) {
    const int32_t W = layout_.width;
    const int32_t H = layout_.height;
    if (W < 1 || out.format != IMAGE_FORMAT_YUV420P || int32_t(out.width) != W ||
        int32_t(out.height) != H || out.ImagePixelBuffer() ||
        out.CheckPlanes() != FramePlaneStatus::kOk) {
        UMB_LOGE(kMixCpuComposeTag, "cpu compositor: frame %ux%u format %u is not %dx%d I420",
                 out.width, out.height, out.format, W, H);
        return false;
    }
    Target target;
    for (uint32_t p = 0; p < 3; ++p) {
        target.data[p] = out.PlaneData(p);
        target.stride[p] = int32_t(out.strides[p]);
    }
    FillBackground(target);
    for (size_t i = 0; i < tracks_.size(); ++i) {
        // A track without an entry in layers gets an empty layer: no picture is drawn, but a
        // bordered track still shows its background and its border.
        const MixCpuLayer layer = i < layers.size() ? layers[i] : MixCpuLayer{};
        const TrackPlan& plan = tracks_[i];
        if (!plan.bordered) {
            DrawPicture(target, layer, Span{0, W}, Span{0, H});
            continue;
        }
        if (plan.xs.empty() || plan.ys.empty()) continue;
        if (plan.rounded) {
            // Rounded corners let what lies under the track show through their edges.
            for (int32_t p = 0; p < 3; ++p) {
                const int32_t rows = p == 0 ? H : (H + 1) / 2;
                // The copy keeps the target's stride, so one offset addresses the same pixel in
                // under_ and in the target when DrawBorder mixes them. It has to be taken before
                // ShowBackground overwrites the rectangle.
                const size_t bytes = size_t(target.stride[p]) * size_t(rows);
                under_[p].resize(bytes);
                std::memcpy(under_[p].data(), target.data[p], bytes);
            }
        }
        ShowBackground(target, plan.xs, plan.ys);
        DrawPicture(target, layer, plan.xs, plan.ys);
        DrawBorder(target, plan);
    }
    out.colorSpace = kColorSpaceBT601;
    out.colorRange = kColorRangeVideo;
    return true;
}

void MixCpuCompositor::FillBackground(const Target& target) const {
    const int32_t W = layout_.width;
    const int32_t H = layout_.height;
    for (int32_t p = 0; p < 3; ++p) {
        // Chroma sides round up so an odd width or height keeps its last column or row: 5 luma
        // columns need 3 chroma columns. The background planes are packed without padding, hence
        // the step of w on their side and of the stride on the target's.
        const int32_t w = p == 0 ? W : (W + 1) / 2;
        const int32_t h = p == 0 ? H : (H + 1) / 2;
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = target.data[p] + size_t(y) * size_t(target.stride[p]);
            if (background_.flat) {
                std::memset(row, background_.colour[p], size_t(w));
            } else {
                std::memcpy(row, background_.planes[p].data() + size_t(y) * size_t(w), size_t(w));
            }
        }
    }
}

// Puts the background back inside a bordered track's rectangle, so parts the picture does not fill
// show it instead of earlier tracks. Luma is replaced pixel by pixel; a chroma sample shared with
// pixels outside the rectangle is mixed, or the colour would bleed over the edge.
void MixCpuCompositor::ShowBackground(const Target& target, Span xs, Span ys) const {
    const int32_t W = layout_.width;
    const int32_t H = layout_.height;
    const int32_t cw = (W + 1) / 2;
    for (int32_t y = ys.begin; y < ys.end; ++y) {
        uint8_t* row = target.data[0] + size_t(y) * size_t(target.stride[0]) + size_t(xs.begin);
        const size_t n = size_t(xs.end - xs.begin);
        if (background_.flat) {
            std::memset(row, background_.colour[0], n);
        } else {
            std::memcpy(row,
                        background_.planes[0].data() + size_t(y) * size_t(W) + size_t(xs.begin), n);
        }
    }
    const int32_t cx0 = xs.begin >> 1;
    const int32_t cx1 = (xs.end + 1) >> 1;
    for (int32_t cy = ys.begin >> 1; cy < (ys.end + 1) >> 1; ++cy) {
        // Counts the block's luma rows inside the span. With ys = [3, 8), block 1 holds rows 2 and
        // 3 and covers min(8, 4) - max(3, 2) = 1 row, while block 2 covers both of its rows.
        const int32_t coverY = std::min(ys.end, 2 * cy + 2) - std::max(ys.begin, 2 * cy);
        const int32_t fullY = ChromaFull(cy, H);
        for (int32_t p = 1; p < 3; ++p) {
            uint8_t* row = target.data[p] + size_t(cy) * size_t(target.stride[p]);
            const uint8_t* from =
                background_.flat ? nullptr : background_.planes[p].data() + size_t(cy) * size_t(cw);
            const auto value = [&](int32_t cx) {
                return from ? int32_t(from[cx]) : int32_t(background_.colour[p]);
            };
            int32_t cx = cx0;
            // Blocks wholly inside take the background's chroma; the rest mixes by the part inside.
            while (cx < cx1) {
                const int32_t coverX = std::min(xs.end, 2 * cx + 2) - std::max(xs.begin, 2 * cx);
                const int32_t fullX = ChromaFull(cx, W);
                if (coverY == fullY && coverX == fullX) {
                    int32_t end = cx + 1;
                    // Extends the run of whole blocks so it can be copied in one go. xs.begin
                    // needs no check here: blocks after the first start to the right of it.
                    while (end < cx1 &&
                           std::min(xs.end, 2 * end + 2) - 2 * end == ChromaFull(end, W))
                        ++end;
                    if (from) {
                        std::memcpy(row + cx, from + cx, size_t(end - cx));
                    } else {
                        std::memset(row + cx, background_.colour[p], size_t(end - cx));
                    }
                    cx = end;
                    continue;
                }
                MixBlend(row + cx, value(cx), coverX * coverY, fullX * fullY);
                ++cx;
            }
        }
    }
}

// Resamples the layer's picture into samples_ for the part of its display rectangle inside the
// clip, then converts and writes it. A layer without a frame or a placement draws nothing.
void MixCpuCompositor::DrawPicture(const Target& target, const MixCpuLayer& layer, Span clipX,
                                   Span clipY) {
    if (!layer.frame || !layer.placement) return;
    const MixStreamPlacement& place = *layer.placement;
    const VideoFrame& frame = *layer.frame;
    const MixPicturePlanes picture(frame, &scratch_);
    if (!picture.valid()) {
        // The count is shared by all tracks, so the 1st, 251st and 501st failures are logged
        // whichever track they come from.
        if (unreadableLogged_++ % kMixUnreadableLogEvery == 0) {
            UMB_LOGE(kMixCpuComposeTag, "cpu compositor cannot read a %ux%u frame of format %u",
                     frame.width, frame.height, frame.format);
        }
        return;
    }
    const double W = layout_.width;
    const double H = layout_.height;
    // Placement is in fractions of the layout: centre 0.5 and display width 0.5 on a width of 1280
    // give dl = 320 and dr = 960. The edges stay unrounded because the sampling scale is derived
    // from them.
    const double dl = (double(place.centerX) - double(place.displayWidth) * 0.5) * W;
    const double dr = (double(place.centerX) + double(place.displayWidth) * 0.5) * W;
    const double dt = (double(place.centerY) - double(place.displayHeight) * 0.5) * H;
    const double db = (double(place.centerY) + double(place.displayHeight) * 0.5) * H;
    const auto [px0, px1] = MixPixelSpan(dl, dr, layout_.width);
    const auto [py0, py1] = MixPixelSpan(dt, db, layout_.height);
    // Clipping narrows the pixels drawn but leaves dl, dr, dt and db alone, so a picture reaching
    // past the clip is cropped, not squeezed.
    const Span xs{std::max(px0, clipX.begin), std::min(px1, clipX.end)};
    const Span ys{std::max(py0, clipY.begin), std::min(py1, clipY.end)};
    // Past this point the spans hold at least one pixel and both extents are positive, which the
    // divisions by dr - dl and db - dt and the sample indexing rely on.
    if (xs.empty() || ys.empty() || dr <= dl || db <= dt) return;

    // The source region, the turn and the mirrors as the loadable node takes them.
    const float x0 = std::clamp(place.source[0], 0.0f, 1.0f);
    const float y0 = std::clamp(place.source[1], 0.0f, 1.0f);
    const float x1 = std::clamp(place.source[0] + place.source[2], 0.0f, 1.0f);
    const float y1 = std::clamp(place.source[1] + place.source[3], 0.0f, 1.0f);
    tolm::Rect region(0, 0, 1, 1);
    // A source region that is empty after clamping to the picture falls back to the whole picture.
    if (x1 > x0 && y1 > y0) region = tolm::Rect(x0, y0, x1 - x0, y1 - y0);
    // The frame's rotation and flips are applied here only when it has no display matrix;
    // otherwise the upright coordinates are requested.
    const bool own = frame.displayMatrix == 0;
    const tolm::loadable::Texcoords upright = {region.origin.x,  region.origin.y, region.GetMaxX(),
                                               region.origin.y,  region.origin.x, region.GetMaxY(),
                                               region.GetMaxX(), region.GetMaxY()};
    const tolm::loadable::Texcoords tc = tolm::loadable::ComputeTexcoords(
        region, own ? int32_t(frame.rotation) : 0, own && frame.flipHorizontal != 0,
        own && frame.flipVertical != 0, upright);
    // Texture coordinates of the top-left, top-right and bottom-left corners; a quarter turn
    // runs the output's rows along the picture's columns.
    const double tl[2] = {tc[0], tc[1]};
    const double tr[2] = {tc[2], tc[3]};
    const double bl[2] = {tc[4], tc[5]};
    // Moving right along the output's top edge changes one texture coordinate; if it is the
    // second, the picture is turned a quarter. With tl = (0, 1) and tr = (0, 0), ax is 1 and
    // xDelta is -1, so the picture is also read backwards along that axis.
    const bool transposed = std::fabs(tr[0] - tl[0]) < std::fabs(tr[1] - tl[1]);
    const int32_t ax = transposed ? 1 : 0;  // the picture axis along the output's x
    const int32_t ay = 1 - ax;
    const double xStart = tl[ax], xDelta = tr[ax] - tl[ax];
    const double yStart = tl[ay], yDelta = bl[ay] - tl[ay];
    const double pictureSize[2] = {double(picture.width()), double(picture.height())};
    const int32_t shift[2] = {picture.chromaShiftX(), picture.chromaShiftY()};

    // Luma goes first and chroma last on purpose: both passes share columns_ and rows_, and
    // WriteSamples needs the chroma coverage left in them.
    for (int32_t p = 0; p < 3; p += 2) {
        // p 0: luma; p 2: both chroma planes (same taps).
        const bool chroma = p != 0;
        const MixPlane& plane = picture.plane(chroma ? 1 : 0);
        const int32_t planeSize[2] = {plane.width, plane.height};
        // Taken from the picture's size, not the plane's, so an odd width keeps its half texel:
        // 1919 across gives 959.5 chroma texels at a shift of 1. The plane's size is passed on
        // separately below.
        const double texelsX = pictureSize[ax] / double(chroma ? 1 << shift[ax] : 1);
        const double texelsY = pictureSize[ay] / double(chroma ? 1 << shift[ay] : 1);
        // Texels per output luma pixel, for chroma too; the factor of 2 handed to the taps
        // accounts for the block size. A mirrored axis makes it negative.
        const double scaleX = texelsX * xDelta / (dr - dl);
        const double scaleY = texelsY * yDelta / (db - dt);
        const int32_t factor = chroma ? 2 : 1;
        const int32_t cx0 = chroma ? xs.begin >> 1 : xs.begin;
        const int32_t cx1 = chroma ? (xs.end + 1) >> 1 : xs.end;
        const int32_t cy0 = chroma ? ys.begin >> 1 : ys.begin;
        const int32_t cy1 = chroma ? (ys.end + 1) >> 1 : ys.end;
        // The offset makes output position dl land on the region's start. A 1920 wide picture
        // shown from 320 to 960 has scale 3 and offset -960, so 320 maps to texel 0 and 960 to
        // texel 1920.
        BuildMixAxisTaps(&columns_, texelsX * xStart - dl * scaleX, scaleX, cx0, cx1 - cx0, factor,
                         xs.begin, xs.end, planeSize[ax]);
        BuildMixAxisTaps(&rows_, texelsY * yStart - dt * scaleY, scaleY, cy0, cy1 - cy0, factor,
                         ys.begin, ys.end, planeSize[ay]);
        for (int32_t q = chroma ? 1 : 0; q <= (chroma ? 2 : 0); ++q) {
            sampleStride_[q] = cx1 - cx0;
            samples_[q].resize(size_t(cx1 - cx0) * size_t(cy1 - cy0));
            SampleMixPlane(picture.plane(q), columns_, rows_, transposed, samples_[q].data(),
                           sampleStride_[q]);
        }
    }
    ApplyColour(picture, xs, ys);
    WriteSamples(target, xs, ys);
}

// Converts samples_ in place, one row of chroma blocks at a time. Both directions need source
// values, so the block row's chroma and luma terms are worked out before its luma is overwritten;
// each luma row belongs to one block row, so converted luma is not read again.
void MixCpuCompositor::ApplyColour(const MixPicturePlanes& picture, Span xs, Span ys) {
    const MixColourMatrix colour(picture.colorSpace(), picture.colorRange(),
                                 picture.fullRangeFormat());
    if (colour.identity()) return;
    const int32_t cx0 = xs.begin >> 1;
    const int32_t cy0 = ys.begin >> 1;
    const int32_t cw = sampleStride_[1];
    const int32_t ch = cw > 0 ? int32_t(samples_[1].size() / size_t(cw)) : 0;
    const int32_t lw = sampleStride_[0];
    for (int32_t q = 0; q < 2; ++q) converted_[q].resize(samples_[1].size());
    lumaTerms_.resize(size_t(cw));
    for (int32_t j = 0; j < ch; ++j) {
        const int32_t ya = std::max(2 * (cy0 + j), ys.begin);
        const int32_t yb = std::min(2 * (cy0 + j) + 2, ys.end);
        // Chroma from the mean luma of the block's pixels inside the span.
        for (int32_t i = 0; i < cw; ++i) {
            // A block cut by the span averages just the pixels that were sampled: with xs.begin =
            // 3, block 1 uses column 3 and leaves out column 2, which has no sample.
            const int32_t xa = std::max(2 * (cx0 + i), xs.begin);
            const int32_t xb = std::min(2 * (cx0 + i) + 2, xs.end);
            int32_t sum = 0;
            int32_t n = 0;
            for (int32_t y = ya; y < yb; ++y) {
                const uint8_t* row = &samples_[0][size_t(y - ys.begin) * size_t(lw)];
                for (int32_t x = xa; x < xb; ++x, ++n) sum += row[x - xs.begin];
            }
            const int32_t luma = n > 0 ? (sum + n / 2) / n : 16;
            const size_t at = size_t(j) * size_t(cw) + size_t(i);
            const int32_t u = samples_[1][at];
            const int32_t v = samples_[2][at];
            converted_[0][at] = colour.U(luma, u, v);
            converted_[1][at] = colour.V(luma, u, v);
            lumaTerms_[size_t(i)] = colour.LumaTerm(u, v);
        }
        // Luma from the chroma of its block.
        for (int32_t y = ya; y < yb; ++y) {
            uint8_t* row = &samples_[0][size_t(y - ys.begin) * size_t(lw)];
            for (int32_t x = xs.begin; x < xs.end; ++x) {
                row[x - xs.begin] =
                    colour.Luma(row[x - xs.begin], lumaTerms_[size_t((x >> 1) - cx0)]);
            }
        }
    }
    // Swapping hands over the converted planes without a copy and keeps both sets of buffers for
    // the next picture.
    samples_[1].swap(converted_[0]);
    samples_[2].swap(converted_[1]);
}

// Luma replaces the target's pixels outright. Chroma is weighted by how much of its block the
// picture covers, so a neighbour sharing the block keeps its part.
void MixCpuCompositor::WriteSamples(const Target& target, Span xs, Span ys) {
    const size_t n = size_t(xs.end - xs.begin);
    for (int32_t y = ys.begin; y < ys.end; ++y) {
        std::memcpy(target.data[0] + size_t(y) * size_t(target.stride[0]) + size_t(xs.begin),
                    &samples_[0][size_t(y - ys.begin) * n], n);
    }
    // The chroma taps are the last built: their coverage tells each block's part inside.
    const int32_t cx0 = xs.begin >> 1;
    const int32_t cy0 = ys.begin >> 1;
    const int32_t cw = sampleStride_[1];
    for (int32_t j = 0; j < rows_.count; ++j) {
        const int32_t fullY = ChromaFull(cy0 + j, layout_.height);
        for (int32_t i = 0; i < columns_.count; ++i) {
            // Coverage multiplies per axis: 1 column of 2 and 2 rows of 2 give 2 parts of 4, an
            // even mix with the chroma already in the frame.
            const int32_t cover = columns_.coverage[size_t(i)] * rows_.coverage[size_t(j)];
            const int32_t d = ChromaFull(cx0 + i, layout_.width) * fullY;
            const size_t at = size_t(j) * size_t(cw) + size_t(i);
            for (int32_t p = 1; p < 3; ++p) {
                MixBlend(
                    target.data[p] + size_t(cy0 + j) * size_t(target.stride[p]) + size_t(cx0 + i),
                    samples_[p][at], cover, d);
            }
        }
    }
}

// Turns the border's shape into lists of weighted samples, so that DrawBorder touches just the
// pixels the border or a rounded corner changes. Each sample splits a pixel between the picture,
// the line and what lay under the track, in fixed point with kBorderBits fraction bits.
void MixCpuCompositor::PlanBorder(const MixTrackBorder& border, TrackPlan* plan) const {
    const int32_t W = layout_.width;
    const int32_t H = layout_.height;
    const Span xs = plan->xs;
    const Span ys = plan->ys;
    const float one = float(1 << kBorderBits);
    const double band = border.band();
    // Columns outside [leftEnd, rightBegin) lie in the band on the left or right.
    const auto column = [&](double x) { return int32_t(std::clamp(x, -1.0, double(W) + 1.0)); };
    // The first column whose centre is at least a band away from the left edge: left 10 and band 4
    // give ceil(13.5) = 14. On the other side, right 100 gives floor(95.5) + 1 = 96. The clamp in
    // column keeps the conversion to int in range.
    const int32_t leftEnd = column(std::ceil(border.left() + band - 0.5));
    const int32_t rightBegin = column(std::floor(border.right() - band - 0.5) + 1.0);
    const auto rowInside = [&](int32_t y) {
        const double c = double(y) + 0.5;
        return c - border.top() >= band && border.bottom() - c >= band;
    };
    const auto columns = [&](bool inside, auto&& visit) {
        // Rows in the top or bottom band need every column. So do tracks so narrow that the side
        // bands meet, where the two loops below could visit a column twice.
        if (!inside || leftEnd >= rightBegin) {
            for (int32_t x = xs.begin; x < xs.end; ++x) visit(x);
            return;
        }
        for (int32_t x = xs.begin; x < std::min(xs.end, leftEnd); ++x) visit(x);
        for (int32_t x = std::max(xs.begin, rightBegin); x < xs.end; ++x) visit(x);
    };
    const auto add = [&](std::vector<BorderSample>* to, int32_t x, int32_t y, float picture,
                         float line) {
        const int32_t l = int32_t(std::lround(line * one));
        // Without rounded corners this share must stay zero, since Compose fills under_ for
        // rounded tracks alone.
        const int32_t u = plan->rounded ? int32_t(std::lround((1.0f - picture - line) * one)) : 0;
        const int32_t p = (1 << kBorderBits) - l - u;
        if (p == (1 << kBorderBits)) return;  // unchanged
        to->push_back(BorderSample{x, y, uint16_t(p), uint16_t(l), uint16_t(u)});
    };
    for (int32_t y = ys.begin; y < ys.end; ++y) {
        columns(rowInside(y), [&](int32_t x) {
            float line = 0, opacity = 1;
            border.At(x, y, &line, &opacity);
            if (!plan->rounded) opacity = 1.0f;
            add(&plan->luma, x, y, opacity * (1.0f - line), opacity * line);
        });
    }
    // A block's chroma: the mean of its pixels' mixes (pixels outside the rectangle keep theirs).
    int32_t lastBlock = -1;
    for (int32_t cy = ys.begin >> 1; cy < (ys.end + 1) >> 1; ++cy) {
        const int32_t ya = std::max(2 * cy, ys.begin);
        const int32_t yb = std::min(2 * cy + 2, ys.end);
        bool inside = true;
        // A block skips the middle columns only if all of its rows inside the rectangle are clear
        // of the bands.
        for (int32_t y = ya; y < yb; ++y) inside = inside && rowInside(y);
        lastBlock = -1;
        columns(inside, [&](int32_t x) {
            const int32_t cx = x >> 1;
            // Two neighbouring columns share a block. Columns are visited in ascending order, so
            // comparing with the last block is enough to add each one once, even where the left
            // and right parts meet in the same block.
            if (cx == lastBlock) return;
            lastBlock = cx;
            const int32_t xa = std::max(2 * cx, xs.begin);
            const int32_t xb = std::min(2 * cx + 2, xs.end);
            const float d = float(ChromaFull(cx, W) * ChromaFull(cy, H));
            // Starts with the block's pixels outside the rectangle, which count as unchanged
            // picture. If 2 of 4 pixels are inside and both are solid line, picture is 2 and line
            // is 2, so the stored sample is half and half.
            float picture = d - float((xb - xa) * (yb - ya));
            float line = 0;
            for (int32_t yy = ya; yy < yb; ++yy) {
                for (int32_t xx = xa; xx < xb; ++xx) {
                    float l = 0, opacity = 1;
                    border.At(xx, yy, &l, &opacity);
                    if (!plan->rounded) opacity = 1.0f;
                    picture += opacity * (1.0f - l);
                    line += opacity * l;
                }
            }
            add(&plan->chroma, cx, cy, picture / d, line / d);
        });
    }
}

// Has to run after DrawPicture, because the picture's share is read from the target itself. kHalf
// makes the shift round to nearest.
void MixCpuCompositor::DrawBorder(const Target& target, const TrackPlan& plan) const {
    constexpr int32_t kHalf = 1 << (kBorderBits - 1);
    const auto mix = [&](const std::vector<BorderSample>& samples, int32_t p, uint8_t colour) {
        for (const BorderSample& s : samples) {
            const size_t at = size_t(s.y) * size_t(target.stride[p]) + size_t(s.x);
            uint8_t* dst = target.data[p] + at;
            int32_t v = s.picture * *dst + s.line * colour + kHalf;
            // under_ is read only for samples with a share in it; for a track without rounded
            // corners it may be empty or hold an earlier track's copy.
            if (s.under) v += s.under * under_[p][at];
            *dst = uint8_t(std::min(v >> kBorderBits, 255));
        }
    };
    // Made once per mix in Configure: the border colour is the same for every sample.
    const uint8_t* colour = plan.colour;
    mix(plan.luma, 0, colour[0]);
    mix(plan.chroma, 1, colour[1]);
    mix(plan.chroma, 2, colour[2]);
}

}  // namespace zerivo::nerbo
