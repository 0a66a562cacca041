#pragma once
// DisplayNode2: presents its first input in an application's view (tag 6), optionally filling the
// view by a centre crop (aspect fill) and resampling the picture to a target size first (the
// rescale pass), and hands the same input texture to the output nodes hung below it, so that the
// picture shown and the picture encoded come from one texture.
//
// A frame (Draw): the surface of the window is checked (made again when the view's pixel size
// changed or the framebuffer is missing), the inputs are drawn into their targets, the first
// input's texture (rescaled when a target size is set that differs from it) is drawn over the
// whole view through the display quad and the surface is presented. Then each child that is an
// OutputNode receives the first input's texture and draws under the identity matrix; other
// children are never drawn (logged once each). A view with an empty size, a missing framebuffer or
// a window that went away skips the frame with a log line; the next frame tries again.
//
// A view has one surface in the context: a node whose view got a new surface from another node
// leaves that surface alone, and one whose surface was replaced makes its own again at the next
// frame.
//
// Display quad: a triangle strip over the whole viewport; with aspect fill the texture
// coordinates crop c = (1 - w / (rh * W)) / 2 from both sides of the longer direction (view w x h,
// picture W x H, rw = w / W, rh = h / H; width when rw <= rh, else height with c from rw). It is
// computed again when the view or picture size changed, after a surface rebuild and when aspect
// fill changes.
//
// Thread contract: render thread only, like every node; SetWindow reaches it through an option
// update on that thread.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/CommonDisplayNode.h"
#include "renderer/rhi/GLBuffer.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace platform {
class OffscreenView;
}  // namespace platform

namespace tolm {

class DisplayNode2 : public CommonDisplayNode {
    TOLM_NODE_RTTI(DisplayNode2, CommonDisplayNode)

  public:
    static constexpr const char* kName = "DisplayNode2";

    explicit DisplayNode2(uint32_t id);
    ~DisplayNode2() override;

    void SetEngine(Engine* engine) override;

    void SetAspectFill(uint8_t aspectFill);
    uint8_t GetAspectFill() const { return aspectFill_; }
    // Size of the rescale pass's target; 0 on either side: no rescale.
    void SetTargetSize(uint32_t width, uint32_t height);
    void SetRescaleEnabled(uint8_t enabled) { rescaleEnabled_ = enabled; }
    // The rescale target's size while the rescale pass runs, else the input's frame size.
    Vec2 GetFrameSize() override;

    // The picture the view shows, drawn again at the surface's size into a target of its own:
    // RGBA, top row first. 0 with the three outputs set; -1 (logged) when the surface has no size.
    int ScreenCapture(std::shared_ptr<uint8_t[]>* pixels, uint32_t* width, uint32_t* height);

    void Draw(const Mat4& parent) override;

    // Recomputes the display quad from the stored view and picture sizes and uploads it.
    void UpdateDisplayQuad();

    const std::array<QuadVertex, 4>& GetQuad() const { return quad_; }
    const Ref<GLRenderTarget>& GetRescaleTarget() const { return rescaleTarget_; }
    // Surface rebuilds made by Draw so far.
    uint32_t GetRebuildCount() const { return rebuilds_; }

  private:
    void OnSurfaceChanged(bool rebuilt) override;
    // Rescales `texture` when asked and draws it through the display quad into what is bound.
    void DrawPicture(const Ref<Texture>& texture, const Mat4& world);
    // The texture the display pass draws: `texture`, or the rescale target's after the pass.
    Ref<Texture> Rescaled(const Ref<Texture>& texture, const Mat4& world);
    void ReleaseRescaleTarget();
    void TeeToOutputs(const Ref<Texture>& texture);

    ProgramDescriptor program_;
    ShaderPass displayPass_;
    ShaderPass rescalePass_;
    uint32_t viewWidth_ = 0;
    uint32_t viewHeight_ = 0;
    uint32_t videoWidth_ = 0;
    uint32_t videoHeight_ = 0;
    std::array<QuadVertex, 4> quad_;
    Ref<GLVertexBuffer> quadBuffer_;
    bool quadDirty_ = true;
    uint8_t aspectFill_ = 0;
    uint32_t targetWidth_ = 0;
    uint32_t targetHeight_ = 0;
    uint32_t lastTargetWidth_ = 0;
    uint32_t lastTargetHeight_ = 0;
    Ref<GLRenderTarget> rescaleTarget_;
    uint8_t rescaleEnabled_ = 1;
    uint32_t rebuilds_ = 0;
    std::vector<uint32_t> warnedChildren_;
};

}  // namespace tolm
