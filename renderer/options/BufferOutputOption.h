#pragma once
// BufferOutputOption (tag 8): makes an output node that hands the composed picture to a frame
// sink. The base width and height are the output size (a zero side: the size of the node's
// input). `pixelBuffer` picks the node class (1: pooled BGRA pixel buffers, frames of format 6;
// 0: read back into memory as `pixelFormat`, 9 = I420 or 12 = NV12). With `holdPts` the frames
// carry the time the render plugin holds on the node, not the scene's. `fps` paces the output (0,
// negative or not a number: every frame goes out). `flip` scales the picture; -1 on an axis
// mirrors it.
// The sink is not owned: whoever fills the option keeps it alive while a node may use it; null
// lets the canvas give the render plugin's own.
// Ownership and thread contract as Option.

#include <array>
#include <cstdint>

#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {

class VideoFrameOutput;

class BufferOutputOption : public Option {
  public:
    AVBASE_RTTI_CLASS_ID(BufferOutputOption)

    static constexpr uint32_t kDefaultPixelFormat = 9;

    BufferOutputOption() : Option(kTagOfBufferOutput) {}
    ~BufferOutputOption() override;

    void* RTTI_CastTo(uint64_t clsId) override;

    uint8_t pixelBuffer = 1;
    uint8_t holdPts = 0;
    VideoFrameOutput* sink = nullptr;
    double fps = 30.0;
    std::array<float, 3> flip{1.0f, 1.0f, 1.0f};
    uint32_t pixelFormat = kDefaultPixelFormat;
};

}  // namespace zerivo::nerbo
