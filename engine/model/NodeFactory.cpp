/*
 * Decides which node class renders an option or a group, both to create a node and to tell whether
 * an existing one can be kept. Constant tables pair a key with a class; Find looks up the row,
 * whose maker builds the node and whose class id IsOf tests a node against. KindOf chooses the
 * table for a whole option, since for some tags the tag alone does not settle the class. A key
 * without a row gives no node and fits none, so callers must expect null.
 */
#include "engine/model/NodeFactory.h"

#include "renderer/nodes/AddBlendNode.h"
#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/BackgroundNode.h"
#include "renderer/nodes/BeautyNode.h"
#include "renderer/nodes/BlurFilterNode.h"
#include "renderer/nodes/BlurImageNode.h"
#include "renderer/nodes/BrightnessNode.h"
#include "renderer/nodes/CaptionTextNode.h"
#include "renderer/nodes/ChainNodeGroup.h"
#include "renderer/nodes/CompositeImageNode.h"
#include "renderer/nodes/ContrastNode.h"
#include "renderer/nodes/CustomNode.h"
#include "renderer/nodes/CustomizedEffectConfig.h"
#include "renderer/nodes/CustomizedEffectNode.h"
#include "renderer/nodes/DisplayNode.h"
#include "renderer/nodes/DisplayNode2.h"
#include "renderer/nodes/DissolveNode.h"
#include "renderer/nodes/GifContainerNode.h"
#include "renderer/nodes/GifNode.h"
#include "renderer/nodes/ImageGroupNode.h"
#include "renderer/nodes/ImageNode.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/LutFilterNode.h"
#include "renderer/nodes/LutGlitchNode.h"
#include "renderer/nodes/MaskMultiplyNode.h"
#include "renderer/nodes/MaskedMixNode.h"
#include "renderer/nodes/MaskedOverlayNode.h"
#include "renderer/nodes/NodeGroup.h"
#include "renderer/nodes/PixelBufferOutputNode.h"
#include "renderer/nodes/PureColorBorderNode.h"
#include "renderer/nodes/QVNNode.h"
#include "renderer/nodes/RawDataOutputNode.h"
#include "renderer/nodes/RenderCachesNode.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/nodes/SaturationNode.h"
#include "renderer/nodes/ScreenBlendNode.h"
#include "renderer/nodes/ShaderFilterNode.h"
#include "renderer/nodes/ShakeNode.h"
#include "renderer/nodes/SharedInputNodeGroup.h"
#include "renderer/nodes/SharpnessNode.h"
#include "renderer/nodes/SoulNode.h"
#include "renderer/nodes/TextImageNode.h"
#include "renderer/nodes/TextNode.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/nodes/TransitionNode.h"
#include "renderer/nodes/TransitionNodeDeprecated.h"
#include "renderer/nodes/TransitionNodeGroup.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/nodes/VideoLayoutNode.h"
#include "renderer/nodes/VignetteNode.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/AugmentationOption.h"
#include "renderer/options/BackgroundOption.h"
#include "renderer/options/BeautyOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/ColorAdjustOption.h"
#include "renderer/options/CompositeImageOption.h"
#include "renderer/options/CompoundTextOption.h"
#include "renderer/options/CustomRenderOption.h"
#include "renderer/options/GifContainerOption.h"
#include "renderer/options/LutOption.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTable.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/options/RenderCachesOption.h"
#include "renderer/options/ShaderFilterOption.h"
#include "renderer/options/VideoLayoutOption.h"

namespace zerivo::nerbo {
namespace {

// One table row. It holds functions and not values, so the tables can be compile-time constants
// while class ids are fetched and nodes built when needed.
struct NodeKind {
    int32_t key;                                          // tag or group type
    uint64_t (*classId)();                                // class id of the node kind
    std::unique_ptr<tolm::QVNNode> (*make)(uint32_t id);  // a new node of the kind
};

// Gives each class a plain function of one signature, whose address fits the row's classId field.
template <class T>
uint64_t ClassIdOf() {
    return T::RTTI_GetClsId();
}

// Needs a T that derives from QVNNode and can be built from an id alone; the caller owns the new
// node.
template <class T>
std::unique_ptr<tolm::QVNNode> Make(uint32_t id) {
    return std::make_unique<T>(id);
}

// Fills both pointers from a single type, so a row cannot build one class and test for another.
template <class T>
constexpr NodeKind Row(int32_t key) {
    return NodeKind{key, &ClassIdOf<T>, &Make<T>};
}

// Keys must be distinct, as Find stops at the first match and would never reach a second row.
// Classes may repeat: a TextureNode made for kTagOfPlain also fits kTagOfMirror and can be kept
// when the tag changes between them. A tag added here is at once known to MakeNode, MakesNode and
// Fits.
constexpr NodeKind kNodeKinds[] = {
    Row<tolm::TextureNode>(kTagOfPlain),
    Row<tolm::TextureNode>(kTagOfMvFreeze),
    Row<tolm::TextureNode>(kTagOfMirror),
    Row<tolm::AddBlendNode>(kTagOfAddBlend),
    Row<tolm::MaskMultiplyNode>(kTagOfMaskMultiply),
    Row<tolm::MaskedOverlayNode>(kTagOfMaskedOverlay),
    Row<tolm::ScreenBlendNode>(kTagOfScreenBlend),
    Row<tolm::MaskedMixNode>(kTagOfMaskedMix),
    Row<tolm::AlphaTrackNode>(kTagOfAlphaTrack),
    Row<tolm::LoadableNode>(kTagOfVideoStream),
    Row<tolm::LoadableNode>(kTagOfMvBlend),
    Row<tolm::DisplayNode2>(kTagOfDisplayOutput2),
    // Tag 8 by its tag alone; an option's pixel-buffer flag picks between the two (kBufferKinds).
    Row<tolm::PixelBufferOutputNode>(kTagOfBufferOutput),
    Row<tolm::BrightnessNode>(kTagOfBrightness),
    Row<tolm::ContrastNode>(kTagOfContrast),
    Row<tolm::SaturationNode>(kTagOfSaturation),
    Row<tolm::SharpnessNode>(kTagOfSharpness),
    Row<tolm::VignetteNode>(kTagOfVignette),
    Row<tolm::VideoEqNode>(kTagOfAugmentation),
    Row<tolm::BackgroundNode>(kTagOfBackground),
    Row<tolm::BlurImageNode>(kTagOfBlurImage),
    Row<tolm::LutGlitchNode>(kTagOfLutGlitch),
    Row<tolm::SoulNode>(kTagOfSoul),
    Row<tolm::ShakeNode>(kTagOfShake),
    Row<tolm::TransitionNodeDeprecated>(kTagOfTransitionShutter),
    Row<tolm::TransitionNodeDeprecated>(kTagOfTransitionTranslate),
    Row<tolm::TransitionNodeDeprecated>(kTagOfTransitionCircle),
    Row<tolm::TransitionNodeDeprecated>(kTagOfTransitionFivePointStar),
    Row<tolm::TransitionNodeDeprecated>(kTagOfTransitionFade),
    Row<tolm::PureColorBorderNode>(kTagOfPureColorBorder),
    Row<tolm::VideoLayoutNode>(kTagOfVideoLayout),
    Row<tolm::RenderCachesNode>(kTagOfRenderCaches),
    Row<tolm::LutFilterNode>(kTagOfLut),
    Row<tolm::DisplayNode>(kTagOfDisplayOutput),
    Row<tolm::ShaderFilterNode>(kTagOfShaderFilter),
    Row<tolm::ShaderFilterNode>(kTagOfLayoutFilter),
    Row<tolm::ShaderFilterNode>(kTagOfLayoutFilter2),
    Row<tolm::CustomNode>(kTagOfCustomRender),
    Row<tolm::BeautyNode>(kTagOfBeauty),
    Row<tolm::BlurFilterNode>(kTagOfBlurFilter),
    Row<tolm::DissolveNode>(kTagOfDissolve),
    Row<tolm::GifNode>(kTagOfGifSticker),
    Row<tolm::ImageNode>(kTagOfImageBuffer),
    Row<tolm::ImageNode>(kTagOfImageFile),
    Row<tolm::ImageNode>(kTagOfLayoutImageFile),
    Row<tolm::ImageNode>(kTagOfBitmapImage),
    Row<tolm::TextImageNode>(kTagOfTextImage),
    Row<tolm::TextNode>(kTagOfTextNode),
    Row<tolm::ImageGroupNode>(kTagOfImageGroup),
    Row<tolm::CaptionTextNode>(kTagOfCaptionText),
    Row<tolm::CompositeImageNode>(kTagOfCompositeImage),
    Row<tolm::GifContainerNode>(kTagOfGifContainer),
};

// Tags 44 and 53 by the package's type; only for fitting a reused node (the canvas builds these
// nodes through the package builder).
constexpr NodeKind kPackageKinds[] = {
    Row<tolm::CustomizedEffectNode>(tolm::kCustomizedTypeEffect),
    Row<tolm::TransitionNode>(tolm::kCustomizedTypeTransition),
    Row<tolm::RenderNode>(tolm::kCustomizedTypePlain),
};

// Tag 8 by the option's pixel-buffer flag (0 or 1).
constexpr NodeKind kBufferKinds[] = {
    Row<tolm::RawDataOutputNode>(0),
    Row<tolm::PixelBufferOutputNode>(1),
};

// The row of an option: its tag's, or for tag 8 the row of its pixel-buffer flag.
const NodeKind* KindOf(const Option& option);

// Group type 0: a plain node group whose inner nodes are its children; the others draw their
// members themselves.
constexpr NodeKind kGroupKinds[] = {
    Row<tolm::NodeGroup>(0),
    Row<tolm::ChainNodeGroup>(1),
    Row<tolm::SharedInputNodeGroup>(2),
    Row<tolm::TransitionNodeGroup>(3),
    Row<tolm::BackgroundDisplayNodeGroup>(4),
};

// Scans the table in order and answers null when the key is absent. The 64-bit key takes signed
// tags and unsigned group types alike without wrapping: group type 4294967295 stays that number
// and does not turn into -1.
template <size_t N>
const NodeKind* Find(const NodeKind (&table)[N], int64_t key) {
    for (const NodeKind& kind : table) {
        if (kind.key == key) return &kind;
    }
    return nullptr;
}

// A missing row or a missing node answers false, so callers can pass the result of Find or KindOf
// straight in.
bool IsOf(const NodeKind* kind, tolm::QVNNode* node) {
    return kind && node && node->RTTI_Cast(kind->classId()) != nullptr;
}

// Looks at the option's contents only for tag 8 and the package tags; the rest go by tag alone.
const NodeKind* KindOf(const Option& option) {
    if (option.tag == kTagOfBufferOutput) {
        // The cast away from const is needed because RTTI_CastTo is not a const method; the option
        // is only read here.
        auto* buffer = static_cast<BufferOutputOption*>(
            const_cast<Option&>(option).RTTI_CastTo(BufferOutputOption::RTTI_GetClsId()));
        // Any flag other than 0 counts as 1, so a value of 5 still finds a row. If the option is
        // not a BufferOutputOption, control falls through to the tag's own row, which is
        // PixelBufferOutputNode.
        if (buffer) return Find(kBufferKinds, buffer->pixelBuffer != 0 ? 1 : 0);
    }
    if (NodeFactory::IsPackageTag(option.tag)) {
        auto* filter = static_cast<AnimationFilterOption*>(
            const_cast<Option&>(option).RTTI_CastTo(AnimationFilterOption::RTTI_GetClsId()));
        // Without a package there is no type to go by. The null makes Fits answer false, so an
        // existing node is not taken as a match.
        if (!filter || !filter->package) return nullptr;
        // A package type without a row also ends in null; there is no default class for it.
        return Find(kPackageKinds, filter->package->type);
    }
    return Find(kNodeKinds, option.tag);
}

}  // namespace

// Goes by the tag alone: tag 8 always gives a PixelBufferOutputNode here, while the overload
// taking an option reads its flag. The two package tags have no row and give null.
std::unique_ptr<tolm::QVNNode> NodeFactory::MakeNode(int32_t tag, uint32_t id) {
    const NodeKind* kind = Find(kNodeKinds, tag);
    return kind ? kind->make(id) : nullptr;
}

// Answers whether MakeNode with the same tag would return a node, without building one; it is
// false for the package tags.
bool NodeFactory::MakesNode(int32_t tag) {
    return Find(kNodeKinds, tag) != nullptr;
}

// Tests against the tag's own row, so for tag 8 the node is compared with PixelBufferOutputNode
// whatever flag its option carries.
bool NodeFactory::Fits(int32_t tag, tolm::QVNNode* node) {
    return IsOf(Find(kNodeKinds, tag), node);
}

// The one place that names the tags whose class depends on a package; KindOf and MakeNode both
// branch on it, so a further tag of this sort belongs here.
bool NodeFactory::IsPackageTag(int32_t tag) {
    return tag == kTagOfCustomizedEffect || tag == kTagOfCustomizedTransition;
}

// Package tags are turned away before the lookup, because KindOf can find a row for them and its
// maker would build a bare node without its package. For these tags a null therefore does not mean
// that the tag is unknown.
std::unique_ptr<tolm::QVNNode> NodeFactory::MakeNode(const Option& option, uint32_t id) {
    if (IsPackageTag(option.tag)) return nullptr;
    const NodeKind* kind = KindOf(option);
    return kind ? kind->make(id) : nullptr;
}

// Unlike MakeNode this does accept package tags. When an option's package changes from the effect
// type to the transition type, its node is tested against TransitionNode although the tag may be
// the same.
bool NodeFactory::Fits(const Option& option, tolm::QVNNode* node) {
    return IsOf(KindOf(option), node);
}

// Group types are a key space of their own, apart from tags: 3 gives a TransitionNodeGroup, while
// 5, which has no row, gives null.
std::unique_ptr<tolm::QVNNode> NodeFactory::MakeGroupNode(uint32_t groupType, uint32_t id) {
    const NodeKind* kind = Find(kGroupKinds, groupType);
    return kind ? kind->make(id) : nullptr;
}

// Lets a caller check a group type before asking for the node, from the same table that
// MakeGroupNode uses.
bool NodeFactory::MakesGroupNode(uint32_t groupType) {
    return Find(kGroupKinds, groupType) != nullptr;
}

// False for an unknown group type as well as for a null node, so false alone does not show that a
// new group node can be made.
bool NodeFactory::GroupFits(uint32_t groupType, tolm::QVNNode* node) {
    return IsOf(Find(kGroupKinds, groupType), node);
}

}  // namespace zerivo::nerbo
