#pragma once
// RawDataOutputNode: draws its picture (the explicit texture, else the first input's texture,
// then its own drawing and children) into a frame buffer of the output size and reads it back
// into a frame in memory: I420 (format 9, the default) or NV12 (format 12), BT.601 video range,
// top row first, handed to the sink.
//
// Per frame, when visible and the sink wants one: pacing, inputs drawn, one draw into the frame
// buffer, one RGBA read-back, one CPU conversion straight into the frame. A picture that maps 1:1
// onto the frame (no transform, no children, the frame's size) needs no draw: it is read straight
// from its texture. The frame buffer is made on the first drawn frame and after a size change;
// frames come from a small pool that reuses a frame once the sink has let it go, so a steady stream
// allocates nothing after its first frames. When the picture is the first input's and that input
// is a loadable node that drew a 4:2:0 frame 1:1 (also turned by quarters or mirrored, when the
// frame's chroma samples fall on the output's 2x2 blocks), the picture reaches the frame unchanged
// and the chroma planes undo the node's chroma interpolation (see RawDataOutputNodeChroma.h): such
// a frame leaves with nearly the chroma it was decoded with, turned as the picture.
//
// Nothing reaches the sink (a log line says why) when there is nothing to draw, the format is
// not one of the two, the size is empty, the frame buffer cannot be made or read. A sink that
// refuses a frame is logged.
//
// Thread contract: render thread only, with the GL context current.

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/OutputNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class FrameBuffer;

class RawDataOutputNode : public OutputNode {
    TOLM_NODE_RTTI(RawDataOutputNode, OutputNode)

  public:
    static constexpr uint32_t kFormatI420 = 9;
    static constexpr uint32_t kFormatNV12 = 12;
    // Frames kept for reuse; a sink holding more makes the pool allocate new ones.
    static constexpr size_t kFramePoolSize = 4;

    explicit RawDataOutputNode(uint32_t id);
    ~RawDataOutputNode() override;

    void SetEngine(Engine* engine) override;
    bool Setup() override;
    void Draw(const Mat4& parent) override;
    // Into the bound frame buffer: the picture, then the node's own drawing. Clears first unless
    // the picture covers the whole target, or without a picture, the first child fills it
    // (FillsInputTarget, identity matrix, a frame of the window's size).
    bool OnDraw(const Mat4& world) override;

    // 9 or 12; another value is kept and logged at each frame, which then is not produced.
    void SetPixelFormat(uint32_t format) { pixelFormat_ = format; }
    uint32_t GetPixelFormat() const { return pixelFormat_; }

    // False: every frame is drawn into the frame buffer, also a 1:1 one (for comparison).
    void SetReadDirect(bool direct) { readDirect_ = direct; }

    const std::shared_ptr<FrameBuffer>& GetFrameBuffer() const { return frameBuffer_; }

  private:
    // A frame of the size and format not held by anyone else, reused or new.
    std::shared_ptr<zerivo::nerbo::VideoFrame> TakeFrame(uint32_t width, uint32_t height);
    bool EnsureFrameBuffer(uint32_t width, uint32_t height);
    // RGBA rows of `texture` (bottom first) into rgba_ through a read framebuffer of the node.
    bool ReadTexture(const Texture& texture, uint32_t width, uint32_t height);
    // See OnDraw.
    bool FirstChildFillsFrame(const Mat4& world);
    // The first input is a loadable node that drew a 4:2:0 frame of width x height 1:1.
    bool InputHasUpsampledChroma(uint32_t width, uint32_t height) const;

    ProgramDescriptor program_;
    ShaderPass pass_;
    std::shared_ptr<FrameBuffer> frameBuffer_;
    std::vector<uint8_t> rgba_;
    std::vector<std::shared_ptr<zerivo::nerbo::VideoFrame>> frames_;
    uint32_t pixelFormat_ = kFormatI420;
    bool readDirect_ = true;
    // The frame being made: its size, whether OnDraw drew (or chose a texture to read), bound the
    // frame buffer, or could not make it; the texture read straight when one is.
    uint32_t frameWidth_ = 0;
    uint32_t frameHeight_ = 0;
    bool drewSomething_ = false;
    bool bound_ = false;
    bool targetFailed_ = false;
    // OnDraw copied the first input's picture unchanged (read straight or drawn 1:1).
    bool unchangedInput_ = false;
    Ref<Texture> directSource_;
    Mat4 directWorld_;
    uint32_t readFramebuffer_ = 0;
    std::vector<int16_t> chromaScratch_;
};

}  // namespace tolm
