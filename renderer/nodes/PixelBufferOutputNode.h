#pragma once
// PixelBufferOutputNode: draws the explicit texture (else the first input's texture) into a BGRA
// pixel buffer taken from a pool of the output size and hands the sink a frame of format 6 that
// wraps the buffer (no read-back), top row first.
//
// When the pool has no free buffer (the sink still holds them all), the frame goes through a
// fallback frame buffer of the same configured size: the picture is drawn with red and blue
// swapped and read back, so the frame's bytes are BGRA as well. The pool is tried again on the
// next frame.
//
// Nothing reaches the sink (a log line says why) when there is no texture to draw, the size is
// empty or neither target can be made. Thread contract: render thread only, with the GL context
// current.

#include <cstdint>
#include <memory>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/OutputNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class FrameBuffer;
class PixelFrameBuffer;

class PixelBufferOutputNode : public OutputNode {
    TOLM_NODE_RTTI(PixelBufferOutputNode, OutputNode)

  public:
    explicit PixelBufferOutputNode(uint32_t id);
    ~PixelBufferOutputNode() override;

    void SetEngine(Engine* engine) override;
    bool Setup() override;
    bool OnDraw(const Mat4& world) override;

    const std::shared_ptr<PixelFrameBuffer>& GetPooledTarget() const { return pooled_; }
    const std::shared_ptr<FrameBuffer>& GetFallbackTarget() const { return fallback_; }

  private:
    ProgramDescriptor normal_;
    ProgramDescriptor swizzled_;
    ShaderPass pass_;
    ShaderPass swizzlePass_;  // the fallback's: red and blue swapped
    std::shared_ptr<PixelFrameBuffer> pooled_;
    std::shared_ptr<FrameBuffer> fallback_;
};

}  // namespace tolm
