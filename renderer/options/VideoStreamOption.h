#pragma once
// VideoStreamOption (tag 2): the option of an action that decodes and shows one video stream. The
// loadable node reads the track's id, the placement rectangles, the background colour, the clear
// and actions switches and the rotation record; the frame loader reads the track and the output
// frame rate. Layout fields beyond those are not carried here.
// Ownership and thread contract as Option; the rotation record is shared with whoever set it and
// copied by the node when the option is applied.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/core/media/FileStreamTrack.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"
#include "renderer/rhi/Color4B.h"

namespace zerivo::nerbo {

// A rotation of the stream's quad while start <= pts <= end (end -1: open).
struct StreamRotation {
    std::array<float, 3> axis{0.0f, 0.0f, 1.0f};
    float angle = 0.0f;  // radians
    int64_t start = 0;   // microseconds
    int64_t end = -1;
    uint8_t active = 0;
};

class VideoStreamOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(VideoStreamOption)

    VideoStreamOption() : Option(kTagOfVideoStream) {}
    ~VideoStreamOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    uint32_t outputFps = 25;
    FileStreamTrack track;
    tolm::Color4B backgroundColor{0, 0, 0, 0};
    // Centre x, centre y, width, height in layout units 0..1, y downwards (fill mode 3).
    std::array<float, 4> displayRect{0.5f, 0.5f, 1.0f, 1.0f};
    // x, y, width, height of the frame shown in fill mode 3, as fractions of the frame.
    std::array<float, 4> sourceRegion{0.0f, 0.0f, 1.0f, 1.0f};
    uint8_t clear = 1;           // clear the target before the stream is drawn
    uint32_t quality = 1;        // kept for the editor; not read by the node
    uint8_t actionsEnabled = 1;  // the node's keyframe actions run
    std::shared_ptr<StreamRotation> rotation;
    // Editor pip placement, read by the editor layout only: scale and rotation (radians) of the
    // rectangle, its opacity and the pip's layer index.
    float scale = 1.0f;
    float rotationAngle = 0.0f;
    float alpha = 1.0f;
    uint32_t layer = 0;
};

}  // namespace zerivo::nerbo
