/*
 * Turns a timestamp into a progress and an elapsed time, then draws the attached render tree with
 * the node's inputs as its textures. OnUpdate stores both values and OnDraw passes them on as
 * uniforms, so an update has to come before the draw of the same frame.
 */
#include "renderer/nodes/TransitionNode.h"

#include <algorithm>

#include "renderer/engine/Engine.h"
#include "renderer/engine/RenderTreeComponent.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

TransitionNode::TransitionNode(uint32_t id) : RenderNode(id) {
    SetName("TransitionNode");
}

TransitionNode::~TransitionNode() = default;

bool TransitionNode::IsActiveAt(int64_t pts) {
    const int64_t start = GetStart();
    const int64_t duration = GetDuration();
    if (duration <= 0 || pts < start) return false;
    // With pts at or after start, the unsigned difference is exact even where a signed one would
    // overflow.
    return uint64_t(pts) - uint64_t(start) < uint64_t(duration);
}

void TransitionNode::OnUpdate(int64_t pts) {
    const int64_t start = GetStart();
    const int64_t duration = GetDuration();
    if (duration <= 0) {
        progress_ = 0.0f;
        elapsedMs_ = 0.0f;
        return;
    }
    // Converted before subtracting, so far-apart values cannot overflow. For start 1000000,
    // duration 2000000 and pts 4000000, progress is 1.5 while elapsed stops at 2000 ms.
    const double since = double(pts) - double(start);
    progress_ = float(since / double(duration));
    elapsedMs_ = float(std::clamp(since / 1000.0, 0.0, double(duration) / 1000.0));
}

// The result points into the given vector, which must outlive it and stay unchanged. Inputs
// without a node or target are dropped and take up no index.
std::vector<const RenderNode::Input*> TransitionNode::InputsBySlot(
    const std::vector<Input>& inputs) {
    std::vector<const Input*> sorted;
    sorted.reserve(inputs.size());
    for (const Input& input : inputs) {
        if (input.node && input.target) sorted.push_back(&input);
    }
    // Just the low byte of the slot counts: 0x101 sorts before 0x002. Equal low bytes keep their
    // binding order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Input* a, const Input* b) {
        return (a->slot & 0xffu) < (b->slot & 0xffu);
    });
    return sorted;
}

bool TransitionNode::OnDraw(const Mat4& world) {
    const std::vector<const Input*> inputs = InputsBySlot(GetInputs());
    if (inputs.size() < 2) {
        TOLM_LOG_AS("transition_node", kLogError)
        ("TransitionNode id(%u) not have 2 active children", GetId());
        return false;
    }
    const Ref<RenderTreeComponent>& tree = GetRenderTree();
    if (!tree) {
        TOLM_LOG_AS("transition_node", kLogError)("TransitionNode id(%u) has no package", GetId());
        return false;
    }
    Engine* engine = BoundEngine();
    const float width = engine ? float(engine->GetWindowWidth()) : 0.0f;
    const float height = engine ? float(engine->GetWindowHeight()) : 0.0f;

    // Textures are bound by sorted position, not slot number: slots 3 and 7 become indices 0 and
    // 1.
    for (size_t i = 0; i < inputs.size(); ++i) {
        tree->SetInputTexture(inputs[i]->target->GetTexture(), int32_t(i));
    }
    const std::vector<Ref<RenderComponent>>& components = tree->GetRenderComponents();
    // Testing before the decrement lets the unsigned index run down to 0 and copes with an empty
    // list.
    for (size_t i = components.size(); i-- > 0;) {
        RenderComponent* component = components[i].get();
        if (!component) continue;
        component->SetUniform("BUILTIN_WIDTH", kUniformFloat, &width, sizeof(float), 1);
        component->SetUniform("BUILTIN_HEIGHT", kUniformFloat, &height, sizeof(float), 1);
        component->SetUniform("BUILTIN_PROGRESS", kUniformFloat, &progress_, sizeof(float), 1);
        component->SetUniform("BUILTIN_PTS", kUniformFloat, &elapsedMs_, sizeof(float), 1);
        TOLM_LOG_AS("transition_node", kLogDebug)
        ("BUILTIN width %d height %d progress %f", int(width), int(height), double(progress_));
        component->Draw(world.m);
    }
    return true;
}

}  // namespace tolm
