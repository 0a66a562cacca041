#include "engine/model/NodeFactory.h"

#include "renderer/nodes/AddBlendNode.h"
#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/MaskMultiplyNode.h"
#include "renderer/nodes/MaskedMixNode.h"
#include "renderer/nodes/MaskedOverlayNode.h"
#include "renderer/nodes/NodeGroup.h"
#include "renderer/nodes/QVNNode.h"
#include "renderer/nodes/ScreenBlendNode.h"
#include "renderer/nodes/TextureNode.h"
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
};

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
