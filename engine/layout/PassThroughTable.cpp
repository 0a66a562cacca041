/*
 * Works out whether a table node can be replaced by a table lookup on the CPU, and gives access to
 * what that lookup needs. SeeThrough fills the struct and returns the node's input to go on with;
 * the other methods then read live values from the node, which the struct points to but does not
 * own.
 */
#include "engine/layout/PassThroughTable.h"

#include "renderer/nodes/LutFilterNode.h"
#include "renderer/rhi/RenderTarget.h"
#include "renderer/rhi/Texture.h"

namespace zerivo::nerbo {

const tolm::LutCpuTable* PassThroughTable::Table() const {
    return node && applies ? node->GetCpuTable() : nullptr;
}

float PassThroughTable::Intensity() const {
    return node ? node->GetIntensity() : 0.0f;
}

bool PassThroughTable::TargetFits(uint32_t width, uint32_t height) const {
    if (!node || node->GetInputs().size() != 1) return false;
    const tolm::RenderTarget* target = node->GetInputs().front().target.get();
    if (!target) return false;
    // A target's own texture decides the size it is drawn at.
    if (const tolm::Ref<tolm::Texture> own = target->GetTexture()) {
        return own->GetSize().width == width && own->GetSize().height == height;
    }
    return target->GetWidth() == width && target->GetHeight() == height;
}

tolm::QVNNode* PassThroughTable::SeeThrough(tolm::QVNNode* node, int64_t pts,
                                            PassThroughTable* table) {
    auto* lut = node ? tolm::RTTI_Cast<tolm::LutFilterNode>(node) : nullptr;
    if (!lut) return node;
    if (lut->GetVisible() == 0 || lut->GetRenderTree() ||
        !lut->GetTransform().GetMatrix().IsIdentity() || lut->GetInputs().size() != 1 ||
        !lut->GetInputs().front().node) {
        return nullptr;
    }
    // A child that shows at this time would be lost if the node were skipped, so one such child,
    // or a null one, refuses the path.
    for (const tolm::QVNNode* child : lut->GetChildren()) {
        if (!child || !child->HiddenAt(pts)) return nullptr;
    }
    // Built aside and stored only after the last check: a refusal, or a node that is no table
    // node, leaves *table as the caller set it.
    PassThroughTable found{lut, lut->AppliesTableAt(pts)};
    if (found.applies && !lut->GetCpuTable()) return nullptr;
    *table = found;
    return lut->GetInputs().front().node;
}

}  // namespace zerivo::nerbo
