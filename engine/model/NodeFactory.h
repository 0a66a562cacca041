#pragma once
// NodeFactory: the table from option tag to node kind, and from action-group type to group node
// kind, that the canvas builds its node trees from. A row names the node class (its class id, so
// that a node kept from an earlier scene can be checked against a new tag) and how to make it.
// Rows exist for the node kinds built so far: tags 1, 38 and 52 (TextureNode), 2 and 3
// (LoadableNode), 6 (DisplayNode2), 8 (PixelBufferOutputNode, or RawDataOutputNode when the
// option's pixel-buffer flag is 0), 29 to 33 (the blend and mask nodes, one per tag), 34
// (AlphaTrackNode), 54 to 58 (the colour nodes), 59 (VideoEqNode), 4 (BackgroundNode), 39
// (BlurImageNode), 40 (LutGlitchNode), 41 (SoulNode), 42 (ShakeNode), 47 to 51
// (TransitionNodeDeprecated), 60 (PureColorBorderNode), 61 (VideoLayoutNode), 62
// (RenderCachesNode), 63 (LutFilterNode), 5 (DisplayNode), 9, 36 and 37 (ShaderFilterNode), 12
// (CustomNode), 28 (BeautyNode), 43 (BlurFilterNode), 45 (DissolveNode), 14 (GifNode), 16, 17,
// 18 and 21 (ImageNode), 19 (TextImageNode), 24 (TextNode), 25 (ImageGroupNode), 20
// (CaptionTextNode), 26 (CompositeImageNode), 27 (GifContainerNode), and group types 0
// (NodeGroup), 1 (ChainNodeGroup), 2 (SharedInputNodeGroup), 3 (TransitionNodeGroup) and 4
// (BackgroundDisplayNodeGroup). Tags 44 and 53 (package effects) are
// built by the canvas through the package builder: MakeNode answers null for them, Fits checks
// the class of the option's package type (1 effect, 2 transition, 3 plain node). Every other tag
// or type makes no node.
//
// Ownership: made nodes are handed to the caller. Thread contract: the functions are pure and may
// be called from any thread; the nodes they make belong to the render thread.

#include <cstdint>
#include <memory>

namespace tolm {
class QVNNode;
}

namespace zerivo::nerbo {

class Option;

class NodeFactory {
  public:
    // The node of the tag with the id, or null when the tag makes no node.
    static std::unique_ptr<tolm::QVNNode> MakeNode(int32_t tag, uint32_t id);
    // True when the tag has a row.
    static bool MakesNode(int32_t tag);
    // True when the tag has a row and `node` is of that row's class (or derived from it).
    static bool Fits(int32_t tag, tolm::QVNNode* node);
    // The same by option: its tag's row, except that tag 8 takes the row of the option's
    // pixel-buffer flag.
    static std::unique_ptr<tolm::QVNNode> MakeNode(const Option& option, uint32_t id);
    // Tags whose node the package builder makes (44, 53).
    static bool IsPackageTag(int32_t tag);
    static bool Fits(const Option& option, tolm::QVNNode* node);

    // The same for the group node of an action group's type.
    static std::unique_ptr<tolm::QVNNode> MakeGroupNode(uint32_t groupType, uint32_t id);
    static bool MakesGroupNode(uint32_t groupType);
    static bool GroupFits(uint32_t groupType, tolm::QVNNode* node);
};

}  // namespace zerivo::nerbo
