#pragma once
// OutputNode: the base of the nodes that hand the composed picture out of the tree as video
// frames (to an encoder or the application), named "encoder" by the canvas. It keeps the output
// size, the presentation time of the next frame (held at the render plugin's encoder time when
// asked), the frame pacing and an explicit texture that replaces the first input's.
//
// Pacing (ShouldDropFrame): with an interval from SetFps, a frame that comes less than half the
// adaptive interval after the last kept one is dropped; a kept frame corrects the adaptive
// interval for the drift. A rate that is 0, negative, not a number or so small that the interval
// would not fit turns pacing off (every frame kept).
//
// An output size with a zero side means none: the frames take the size of the picture drawn (the
// explicit texture, else the first input's texture). A size change sets flag 32 (kFlagNewTarget):
// the target is made again on the next frame.
//
// The sink is not owned and must outlive the node's use of it. Thread contract: render thread
// only, like every node; the sink is called on it.

#include <cstdint>
#include <memory>

#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/Texture.h"

namespace zerivo::nerbo {
class VideoFrame;
class VideoFrameOutput;
}  // namespace zerivo::nerbo

namespace tolm {

class FrameBuffer;
class ShaderPass;

class OutputNode : public RenderNode {
    TOLM_NODE_RTTI(OutputNode, RenderNode)

  public:
    static constexpr const char* kEncoderName = "encoder";
    static constexpr uint32_t kFlagNewTarget = kNodeFlagBit5;

    explicit OutputNode(uint32_t id);
    ~OutputNode() override;

    // Stores the size; a change sets kFlagNewTarget.
    void SetSize(uint32_t width, uint32_t height);
    uint32_t GetOutputWidth() const { return width_; }
    uint32_t GetOutputHeight() const { return height_; }

    // Nominal and adaptive interval = 1e6 / fps truncated; 0 (pacing off, logged) for a rate that
    // gives no interval of at least 1 us.
    void SetFps(double fps);
    int64_t GetNominalInterval() const { return nominalInterval_; }
    int64_t GetAdaptiveInterval() const { return adaptiveInterval_; }
    int64_t GetLastKeptTime() const { return lastKeptTime_; }
    // True: drop the frame at `t`. Otherwise `t` becomes the last kept time.
    bool ShouldDropFrame(int64_t t);

    void SetHoldPts(uint8_t hold) { ptsHeld_ = hold; }
    // Stores the time and holds it against OnUpdate.
    void SetHeldPts(int64_t pts);
    bool IsPtsHeld() const { return ptsHeld_ != 0; }
    int64_t GetPts() const { return pts_; }
    // Stores the time unless it is held.
    void OnUpdate(int64_t pts) override;

    // RenderNode's reset, and the explicit texture dropped: a recycled node must not keep
    // showing the picture its former display node handed it.
    void Reset() override;

    // Replaces the explicit texture (null: back to the first input's).
    void SetTexture(const Ref<Texture>& texture);
    const Ref<Texture>& GetTexture() const { return texture_; }

    void SetFrameSink(zerivo::nerbo::VideoFrameOutput* sink) { sink_ = sink; }
    zerivo::nerbo::VideoFrameOutput* GetFrameSink() const { return sink_; }

  protected:
    // The explicit texture, else the colour texture of the first input (null when neither).
    Ref<Texture> SourceTexture() const;
    // The output size, or the source's size when a side is zero; false (the size beyond the GL
    // limit logged) when it is empty or no target of it can be made.
    bool FrameSize(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t* width,
                   uint32_t* height) const;
    // A sink is set and wants a frame.
    bool SinkWantsFrame() const;
    // Hands the frame on; a refusal is logged with `who`. Answers whether the sink took it.
    bool HandOver(const std::shared_ptr<zerivo::nerbo::VideoFrame>& frame, const char* who);
    // Draws `texture` under `world` into the bound target (width x height), blending off: one
    // quad, its v flipped with `flipV` and red and blue swapped with `swap`, sampled nearest when
    // it maps 1:1 onto the target. On a GLES 3 context with a 2D texture the node's own program
    // draws it with no per-frame allocation; otherwise `pass` (whose program must match).
    void DrawTexture(ShaderPass& pass, const Ref<Texture>& texture, const Mat4& world,
                     uint32_t width, uint32_t height, bool flipV, bool swap);
    // True when the frame buffer kept for the frames must be made again: a new target was set
    // (the flag is cleared), or `current` is not width x height (a zero side follows the source,
    // whose size may change without SetSize).
    bool BufferOutdated(const FrameBuffer* current, uint32_t width, uint32_t height);
    // True when `world` maps the unit quad onto the whole target (identity or axis flips).
    static bool CoversTarget(const Mat4& world);

  public:
    // Draw through the shader pass also where the node's own program could (GLES 2 behaviour;
    // for tests).
    void SetDrawWithPass(bool withPass) { drawWithPass_ = withPass; }

  private:
    struct QuadProgram {
        uint32_t name = 0;
        int32_t mvp = -1;
        bool failed = false;
    };
    // The program of the variant, made on first use; null when it cannot be made (logged once).
    const QuadProgram* Program(bool flipV, bool swap);
    uint32_t Sampler(bool nearest);

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    int64_t pts_ = 0;
    uint8_t ptsHeld_ = 0;
    int64_t lastKeptTime_ = 0;
    int64_t nominalInterval_ = 0;
    int64_t adaptiveInterval_ = 0;
    Ref<Texture> texture_;
    zerivo::nerbo::VideoFrameOutput* sink_ = nullptr;
    // GL objects of the direct draw, made on first use and deleted with the node.
    QuadProgram programs_[2][2];  // [flipV][swap]
    uint32_t vertexArray_ = 0;
    uint32_t samplers_[2] = {0, 0};  // linear, nearest
    bool drawWithPass_ = false;
};

}  // namespace tolm
