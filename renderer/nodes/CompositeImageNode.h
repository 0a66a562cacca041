#pragma once
// CompositeImageNode (tag 26): a caption group (ImageGroupNode: children in unit coordinates,
// drawn with depth testing) over a background box: an embedded ColorFillNode (depth 0.9) inset
// from the node's sides, framed by a PureColorBorderNode (rounded corners, border line, depth 0.8)
// that draws the fill node as its input (a picture the fill node keeps while it does not change).
// Glyph pixels near enough to a glyph (depth 1 - distance) stay in front of the box.
//
// Visible while start <= pts <= start + duration (both ends included); invisible, it draws no box
// (its children follow their own time ranges). Time range and alpha reach the fill node and the
// children. The embedded nodes take the node's id.
//
// Thread contract: render thread only.

#include <array>
#include <cstdint>
#include <memory>

#include "renderer/nodes/ColorFillNode.h"
#include "renderer/nodes/ImageGroupNode.h"
#include "renderer/nodes/PureColorBorderNode.h"

namespace zerivo::nerbo {
class CompositeImageOption;
}

namespace tolm {

class CompositeImageNode : public ImageGroupNode {
    TOLM_NODE_RTTI(CompositeImageNode, ImageGroupNode)

  public:
    explicit CompositeImageNode(uint32_t id);
    ~CompositeImageNode() override;

    // The box: colour (0 to 1, not premultiplied) and inset (px, py): centre (0.5, 0.5), size
    // (1 - 2 px, 1 - 2 py) of the node.
    void SetFill(const std::array<float, 4>& color, const std::array<float, 2>& inset);
    // The border around the box from the option's border fields (made on first need).
    void SetBorder(const zerivo::nerbo::CompositeImageOption& option);

    void SetEngine(Engine* engine) override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;
    // Outside its inclusive time range with every child hidden too (the group draws its
    // children whatever its own visibility).
    bool HiddenAt(int64_t pts) const override;
    void SetTimeRange(int64_t start, int64_t duration) override;
    void SetAlpha(float alpha) override;

    ColorFillNode& GetFillNode() { return fill_; }
    PureColorBorderNode* GetBorderNode() const { return border_.get(); }

  private:
    void MakeBorder();
    // The box's quad when it draws straight into the target (the border over a kept picture of
    // the fill, or the fill alone); false when it would first draw the fill into its own target.
    // The border over a kept picture covers its quad: it is then drawn with depth ALWAYS.
    bool AddOwnDrawnArea(const Mat4& world, const GLViewportRect& viewport, DrawnArea& area,
                         DrawnArea& covered) override;

    // Declared before the border node, which holds it as its input: destroyed after it.
    ColorFillNode fill_;
    std::unique_ptr<PureColorBorderNode> border_;
};

}  // namespace tolm
