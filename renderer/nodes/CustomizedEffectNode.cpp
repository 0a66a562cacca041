/*
 * Feeds a custom effect's render tree with time and input textures and draws it. The update step
 * turns the presentation time into a clamped progress and elapsed time, which the draw step passes
 * to each component as uniforms, so an update has to come before the draw that should show its
 * time. Components and targets are both walked from the back of their lists.
 */
#include "renderer/nodes/CustomizedEffectNode.h"

#include <algorithm>

#include "renderer/engine/Engine.h"
#include "renderer/engine/RenderTreeComponent.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

CustomizedEffectNode::CustomizedEffectNode(uint32_t id) : RenderNode(id) {
    SetName("CustomizedEffectNode");
}

CustomizedEffectNode::~CustomizedEffectNode() = default;

void CustomizedEffectNode::Update(int64_t pts) {
    const int64_t start = GetStart();
    const int64_t duration = GetDuration();
    // The guard keeps the division away from a zero duration. With start 1000000, duration 2000000
    // and pts 1500000, progress is 0.25 and elapsed is 500 ms.
    if (duration >= 1) {
        progress_ = float(double(pts - start) / double(duration));
        elapsedMs_ = float(double(pts - start) / 1000.0);
        elapsedMs_ = std::clamp(elapsedMs_, 0.0f, float(double(duration) / 1000.0));
    }
    progress_ = std::clamp(progress_, 0.0f, 1.0f);
    RenderNode::Update(pts);
}

bool CustomizedEffectNode::OnDraw(const Mat4& world) {
    const Ref<RenderTreeComponent>& tree = GetRenderTree();
    if (!tree) return false;
    const std::vector<Input>& inputs = GetInputs();
    int32_t index = 0;
    // The list is walked backwards while the index counts up: of three inputs, inputs[2] gets
    // index 0 and inputs[0] gets index 2. An input without a target still uses its index and
    // passes a null texture.
    for (size_t i = inputs.size(); i-- > 0; ++index) {
        Ref<Texture> texture = inputs[i].target ? inputs[i].target->GetTexture() : nullptr;
        tree->SetInputTexture(texture, index);
    }
    Engine* engine = BoundEngine();
    const float width = engine ? float(engine->GetWindowWidth()) : 0.0f;
    const float height = engine ? float(engine->GetWindowHeight()) : 0.0f;
    const std::vector<Ref<RenderComponent>>& components = tree->GetRenderComponents();
    const std::vector<Ref<RenderTarget>>& targets = tree->GetRenderTargets();
    size_t target = targets.size();
    for (size_t i = components.size(); i-- > 0;) {
        RenderComponent* component = components[i].get();
        if (!component) continue;
        component->SetUniform("BUILTIN_WIDTH", kUniformFloat, &width, sizeof(float), 1);
        component->SetUniform("BUILTIN_HEIGHT", kUniformFloat, &height, sizeof(float), 1);
        component->SetUniform("BUILTIN_PROGRESS", kUniformFloat, &progress_, sizeof(float), 1);
        component->SetUniform("BUILTIN_PTS", kUniformFloat, &elapsedMs_, sizeof(float), 1);
        RenderTarget* into = nullptr;
        // With three components and two targets, components[2] draws into targets[1],
        // components[1] into targets[0] and components[0] into the framebuffer already bound. A
        // null component is skipped above without using up a target, but a null target entry does
        // use up its turn.
        if (target > 0) into = targets[--target].get();
        if (into) into->Begin();
        component->Draw(world.m);
        if (into) into->End();
    }
    return true;
}

}  // namespace tolm
