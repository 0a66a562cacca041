#pragma once
// ImageGroupNode (tag 25): a group of frame-animation children laid out in unit coordinates
// (AddChild gives them viewport size (1, 1) and coordinate mode 1) and drawn with depth testing
// (GL_LESS, depth cleared to 1) through a DepthStencilRender, so that overlapping caption glyphs
// resolve per pixel. The renderer may be shared between groups through the device's named objects
// under "ImageGroupNode_DepthStencilRender". The group draws nothing itself; without a renderer
// its children are drawn plainly. Draw does not consult the visible byte.
//
// Depth is cleared only over the window area the group's drawing can touch (its own drawing and
// its caption glyph children, DrawnArea), and not at all when that area is empty; drawing it
// cannot bound (other kinds of children, grandchildren, inputs, custom vertex shaders, a pass
// into another target) clears the whole buffer, as does SetWholeDepthClear(true). Where the own
// drawing certainly covers pixels with a depth below 1 before any child draws, it is drawn with
// the depth function ALWAYS (OwnDrawIgnoresDepth) and those pixels need no clear: under GL_LESS
// after a clear to 1 it would have passed there all the same.
// Thread contract: render thread only.

#include <memory>

#include "renderer/nodes/DrawnArea.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/rhi/DepthStencilRender.h"

namespace tolm {

class ImageGroupNode : public FrameAnimationNode {
    TOLM_NODE_RTTI(ImageGroupNode, FrameAnimationNode)

  public:
    static constexpr const char* kSharedRendererName = "ImageGroupNode_DepthStencilRender";

    explicit ImageGroupNode(uint32_t id);
    ~ImageGroupNode() override;

    // enable 0 drops the renderer; otherwise one is taken (shared by name when `share` is set)
    // or made on the engine's device, when there is none yet.
    void SetDepthStencil(uint8_t enable, uint8_t share);

    void Draw(const Mat4& world) override;
    bool AddChild(QVNNode* node) override;
    void ClearActions() override;
    bool OnDraw(const Mat4& world) override;
    void SetTimeRange(int64_t start, int64_t duration) override;

    const std::shared_ptr<DepthStencilRender>& GetDepthStencil() const { return depthStencil_; }
    void SetWholeDepthClear(bool whole) { wholeDepthClear_ = whole; }

  protected:
    // Adds the window area the group's own OnDraw touches under `world` (what OnDraw receives)
    // and sets `covered` to pixels it certainly draws with a depth below 1 (empty when unsure);
    // false when it cannot be bounded or may draw into another target. The group draws nothing.
    virtual bool AddOwnDrawnArea(const Mat4& world, const GLViewportRect& viewport, DrawnArea& area,
                                 DrawnArea& covered);
    // True while OnDraw is to draw with the depth function ALWAYS over the area it covers.
    bool OwnDrawIgnoresDepth() const { return ownDrawIgnoresDepth_; }
    // For an own drawing that did not draw after all: clears the depth it was to cover.
    void ClearCoveredDepth();

  private:
    // Clears depth over what drawing the group under `placed` can touch.
    void ClearDepthUnder(const Mat4& placed);
    void ClearDepthOver(const DrawnArea& area);
    bool AddChildrenArea(const Mat4& world, const GLViewportRect& viewport, DrawnArea& area);

    std::shared_ptr<DepthStencilRender> depthStencil_;
    bool wholeDepthClear_ = false;
    bool ownDrawIgnoresDepth_ = false;
    DrawnArea covered_;
};

}  // namespace tolm
