/*
 * Draws a list of components from its tail, pairing them with the tail of the target list, and
 * passes textures to the sprites registered under an input index. The order of the Add calls
 * therefore decides both drawing order and pairing.
 */
#include "renderer/engine/RenderTreeComponent.h"

namespace tolm {

TOLM_DEFINE_TYPE(RenderTreeComponent, "RenderTreeComponent", RenderComponent::StaticTypeInfo())

void RenderTreeComponent::Draw(const float* mvp) {
    size_t target = targets_.size();
    // With 3 components and 2 targets, component 2 draws into target 1, component 1 into target 0
    // and component 0 into the current target.
    for (size_t i = components_.size(); i-- > 0;) {
        RenderComponent* component = components_[i].get();
        // Skipped before the count drops, so an empty entry uses up no target.
        if (!component) continue;
        if (target > 0) {
            --target;
            RenderTarget* into = targets_[target].get();
            if (into) into->Begin();
            component->Draw(mvp);
            if (into) into->End();
        } else {
            component->Draw(mvp);
        }
    }
}

void RenderTreeComponent::AddRenderComponent(const Ref<RenderComponent>& component) {
    components_.push_back(component);
}

void RenderTreeComponent::AddRenderTarget(const Ref<RenderTarget>& target) {
    targets_.push_back(target);
}

void RenderTreeComponent::AddInputBinding(const Ref<SpriteComponent>& component,
                                          const std::string& name, uint8_t unit,
                                          int32_t inputIndex) {
    inputs_.push_back(InputBinding{component, name, unit, inputIndex});
}

void RenderTreeComponent::SetInputTexture(const Ref<Texture>& texture, int32_t inputIndex) {
    for (const InputBinding& input : inputs_) {
        if (input.inputIndex == inputIndex && input.component) {
            input.component->SetTexture(texture, input.unit, std::nullopt, input.name);
        }
    }
}

}  // namespace tolm
