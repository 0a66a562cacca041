#pragma once
// MixCpuLayout: the mix layout in the form the CPU compositor draws it: the output size, the
// background (colour, optional picture and its display mode) and the tracks in drawing order
// (rectangle and border), with each stream of each track (its timeline span and file stretch,
// and its placement, PlaceMixStream). MakeMixCpuLayout takes them from the layout and the tracks
// the render scene is made of, so both compositors draw the same mix.
// Plain values; any thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/tools/mix_composer/LayoutParam.h"
#include "engine/tools/mix_composer/MixLayout.h"
#include "engine/tools/mix_composer/PureColorBorderParam.h"

namespace zerivo::nerbo {

class Track;

struct MixCpuLayout {
    struct Track {
        LayoutParam rect;
        PureColorBorderParam border;  // all zero: none
    };
    int32_t width = 0;
    int32_t height = 0;
    uint32_t backgroundRgb = 0;  // 0xRRGGBB
    // An RGBA picture (straight alpha) over the colour by its display mode (0 crop to fill, 1 fit
    // inside, other values stretch); none when null.
    std::shared_ptr<const std::vector<uint8_t>> backgroundPixels;
    int32_t backgroundWidth = 0;
    int32_t backgroundHeight = 0;
    int32_t backgroundMode = 0;
    std::vector<Track> tracks;
};

// A stream of a track: its timeline span and file stretch, and its place in the output.
struct MixCpuStream {
    size_t trackIndex = 0;  // into MixCpuLayout::tracks
    FileStreamTrack track;
    MixStreamPlacement placement;
};

// The layout's output size and background with `tracks` in drawing order; their streams (in
// track order) into `streams`.
MixCpuLayout MakeMixCpuLayout(const MixLayout& layout, const std::vector<const Track*>& tracks,
                              std::vector<MixCpuStream>* streams);

}  // namespace zerivo::nerbo
