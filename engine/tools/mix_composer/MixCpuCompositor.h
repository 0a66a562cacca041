#pragma once
// MixCpuCompositor: draws the mix layout's pictures on the CPU, straight into I420 frames (BT.601
// video range), as the render engine draws the layout's scene (MixLayout.h) and reads it back:
//   1. the background (MixCpuBackground);
//   2. each track in order: a bordered track first shows the background under its whole
//      rectangle (what lies under it is hidden, rounded corners aside); the picture of its
//      stream is sampled into the stream's display rectangle (MixPlaneSampler; the source region,
//      the frame's quarter turn and mirrors as the loadable node takes them) and converted from
//      the frame's colour (MixColourMatrix); then a bordered track's line and edges
//      (MixTrackBorder) are laid over it.
// A pixel belongs to a rectangle when its centre lies inside (left and top edges included), as
// the rasteriser decides. A 4:2:0 chroma sample whose 2x2 block lies partly inside mixes the
// picture's chroma with what was there by the part inside, as the read-back's average of the
// block does.
// Buffers (the background, the picture's samples, a copy of what lay under a rounded track,
// converted pictures) are kept between frames: a steady mix allocates nothing per frame.
// Thread contract: one thread at a time. Ownership: borrows the frames for the call.

#include <cstdint>
#include <vector>

#include "engine/tools/mix_composer/MixCpuBackground.h"
#include "engine/tools/mix_composer/MixCpuLayout.h"
#include "engine/tools/mix_composer/MixLayout.h"
#include "engine/tools/mix_composer/MixPlaneSampler.h"
#include "engine/tools/mix_composer/MixTrackBorder.h"

namespace zerivo::nerbo {

class VideoFrame;
class MixPicturePlanes;

// One track's picture at a frame: where its stream is placed and the frame it shows; a null
// frame (or placement) shows nothing.
struct MixCpuLayer {
    const MixStreamPlacement* placement = nullptr;
    const VideoFrame* frame = nullptr;
};

class MixCpuCompositor {
  public:
    MixCpuCompositor();
    ~MixCpuCompositor();
    MixCpuCompositor(const MixCpuCompositor&) = delete;
    MixCpuCompositor& operator=(const MixCpuCompositor&) = delete;

    // 0, or kMixLayoutSizeError (logged, nothing kept) for a side below 1 or above
    // kMixLayoutMaxSide. Makes the background.
    int32_t Configure(const MixCpuLayout& layout);
    // Draws one picture into `out`, an I420 memory frame of the output size; `layers` holds one
    // entry per track (missing entries show nothing). False (logged) when `out` is not such a
    // frame. A frame whose planes cannot be read shows nothing (logged).
    bool Compose(const std::vector<MixCpuLayer>& layers, VideoFrame& out);

    int32_t width() const { return layout_.width; }
    int32_t height() const { return layout_.height; }

  private:
    // The output planes of the frame being drawn.
    struct Target {
        uint8_t* data[3] = {nullptr, nullptr, nullptr};
        int32_t stride[3] = {0, 0, 0};
    };
    // Pixel span [begin, end) of a rectangle edge pair in the output.
    struct Span {
        int32_t begin = 0;
        int32_t end = 0;
        bool empty() const { return end <= begin; }
    };

    // A sample a bordered track's line or edges touch: the picture under it, the border colour
    // and what lay under the track, mixed in 1 << kBorderBits parts (weighed once per mix).
    static constexpr int32_t kBorderBits = 12;
    struct BorderSample {
        int32_t x = 0;
        int32_t y = 0;
        uint16_t picture = 0;
        uint16_t line = 0;
        uint16_t under = 0;
    };
    // A track as drawn: its rectangle's pixels and, with a border, the samples it touches.
    struct TrackPlan {
        bool bordered = false;
        bool rounded = false;                // what lay under the track shows through the corners
        uint8_t colour[3] = {16, 128, 128};  // the border colour
        Span xs;
        Span ys;
        std::vector<BorderSample> luma;
        std::vector<BorderSample> chroma;
    };

    // The samples a track's border touches (its band along the rectangle's edges).
    void PlanBorder(const MixTrackBorder& border, TrackPlan* plan) const;
    void FillBackground(const Target& target) const;
    // The background under the pixels [xs) x [ys).
    void ShowBackground(const Target& target, Span xs, Span ys) const;
    // The layer's picture in its display rectangle, within the clip.
    void DrawPicture(const Target& target, const MixCpuLayer& layer, Span clipX, Span clipY);
    // The border's line over the track and its edges over what lay under it (under_).
    void DrawBorder(const Target& target, const TrackPlan& plan) const;
    // Writes the sampled picture (luma span xs x ys) into the target.
    void WriteSamples(const Target& target, Span xs, Span ys);
    void ApplyColour(const MixPicturePlanes& picture, Span xs, Span ys);
    // How many luma pixels of chroma column (or row) c lie inside the output along that axis.
    int32_t ChromaFull(int32_t c, int32_t size) const { return size - 2 * c >= 2 ? 2 : 1; }

    MixCpuLayout layout_;
    MixCpuBackground background_;
    std::vector<TrackPlan> tracks_;
    // The sampled picture: luma at its span, chroma at the blocks it touches.
    std::vector<uint8_t> samples_[3];
    std::vector<uint8_t> converted_[2];  // chroma after the colour change
    std::vector<int32_t> lumaTerms_;     // the chroma's part of each block's luma change
    int32_t sampleStride_[3] = {0, 0, 0};
    MixAxisTaps columns_;
    MixAxisTaps rows_;
    // What lay under a track with rounded corners.
    std::vector<uint8_t> under_[3];
    // Packed RGB pictures converted to I420.
    std::vector<uint8_t> scratch_;
    uint32_t unreadableLogged_ = 0;
};

}  // namespace zerivo::nerbo
