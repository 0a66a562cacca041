#include "engine/model/NodeFactory.h"

#include "renderer/nodes/AddBlendNode.h"
#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/BrightnessNode.h"
#include "renderer/nodes/ContrastNode.h"
#include "renderer/nodes/DisplayNode2.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/MaskMultiplyNode.h"
#include "renderer/nodes/MaskedMixNode.h"
#include "renderer/nodes/MaskedOverlayNode.h"
#include "renderer/nodes/NodeGroup.h"
#include "renderer/nodes/PixelBufferOutputNode.h"
#include "renderer/nodes/QVNNode.h"
#include "renderer/nodes/RawDataOutputNode.h"
#include "renderer/nodes/SaturationNode.h"
#include "renderer/nodes/ScreenBlendNode.h"
#include "renderer/nodes/SharpnessNode.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/nodes/VignetteNode.h"
#include "renderer/options/AugmentationOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/ColorAdjustOption.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTags.h"

namespace zerivo::nerbo {
namespace {

struct NodeKind {
    int32_t key;                                          // tag or group type
    uint64_t (*classId)();                                // class id of the node kind
    std::unique_ptr<tolm::QVNNode> (*make)(uint32_t id);  // a new node of the kind
};

template <class T>
uint64_t ClassIdOf() {
    return T::RTTI_GetClsId();
}

template <class T>
std::unique_ptr<tolm::QVNNode> Make(uint32_t id) {
    return std::make_unique<T>(id);
}

template <class T>
constexpr NodeKind Row(int32_t key) {
    return NodeKind{key, &ClassIdOf<T>, &Make<T>};
}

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
};

// Tag 8 by the option's pixel-buffer flag (0 or 1).
constexpr NodeKind kBufferKinds[] = {
    Row<tolm::RawDataOutputNode>(0),
    Row<tolm::PixelBufferOutputNode>(1),
};

// The row of an option: its tag's, or for tag 8 the row of its pixel-buffer flag.
const NodeKind* KindOf(const Option& option);

// Group type 0: a plain node group whose inner nodes are its children.
constexpr NodeKind kGroupKinds[] = {
    Row<tolm::NodeGroup>(0),
};

template <size_t N>
const NodeKind* Find(const NodeKind (&table)[N], int64_t key) {
    for (const NodeKind& kind : table) {
        if (kind.key == key) return &kind;
    }
    return nullptr;
}

bool IsOf(const NodeKind* kind, tolm::QVNNode* node) {
    return kind && node && node->RTTI_Cast(kind->classId()) != nullptr;
}

const NodeKind* KindOf(const Option& option) {
    if (option.tag == kTagOfBufferOutput) {
        auto* buffer = static_cast<BufferOutputOption*>(
            const_cast<Option&>(option).RTTI_CastTo(BufferOutputOption::RTTI_GetClsId()));
        if (buffer) return Find(kBufferKinds, buffer->pixelBuffer != 0 ? 1 : 0);
    }
    return Find(kNodeKinds, option.tag);
}

}  // namespace

std::unique_ptr<tolm::QVNNode> NodeFactory::MakeNode(int32_t tag, uint32_t id) {
    const NodeKind* kind = Find(kNodeKinds, tag);
    return kind ? kind->make(id) : nullptr;
}

bool NodeFactory::MakesNode(int32_t tag) {
    return Find(kNodeKinds, tag) != nullptr;
}

bool NodeFactory::Fits(int32_t tag, tolm::QVNNode* node) {
    return IsOf(Find(kNodeKinds, tag), node);
}

std::unique_ptr<tolm::QVNNode> NodeFactory::MakeNode(const Option& option, uint32_t id) {
    const NodeKind* kind = KindOf(option);
    return kind ? kind->make(id) : nullptr;
}

bool NodeFactory::Fits(const Option& option, tolm::QVNNode* node) {
    return IsOf(KindOf(option), node);
}

std::unique_ptr<tolm::QVNNode> NodeFactory::MakeGroupNode(uint32_t groupType, uint32_t id) {
    const NodeKind* kind = Find(kGroupKinds, groupType);
    return kind ? kind->make(id) : nullptr;
}

bool NodeFactory::MakesGroupNode(uint32_t groupType) {
    return Find(kGroupKinds, groupType) != nullptr;
}

bool NodeFactory::GroupFits(uint32_t groupType, tolm::QVNNode* node) {
    return IsOf(Find(kGroupKinds, groupType), node);
}

}  // namespace zerivo::nerbo
