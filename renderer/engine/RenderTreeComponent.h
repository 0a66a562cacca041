#pragma once
// RenderTreeComponent: instead of drawing a quad of its own, draws a list of render components,
// the last ones each first into a render target of their own, and routes textures between them
// through named input bindings (SetInputTexture). Its type record names RenderComponent as parent,
// so it is not of the sprite component's kind although it is built on it.
//
// Draw walks the components from the last to the first and the targets from the last to the
// first alongside: while targets remain, a component is drawn into the next target (Begin, draw,
// End); once they are used up, the remaining components are drawn into whatever target is
// current. Each component is drawn once. Render thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/engine/SpriteComponent.h"
#include "renderer/rhi/RenderTarget.h"

namespace tolm {

class RenderTreeComponent : public SpriteComponent {
    TOLM_DECLARE_TYPE()

  public:
    struct InputBinding {
        Ref<SpriteComponent> component;
        std::string name;
        uint8_t unit = 0;
        int32_t inputIndex = 0;
    };

    void Draw(const float* mvp) override;

    void AddRenderComponent(const Ref<RenderComponent>& component);
    void AddRenderTarget(const Ref<RenderTarget>& target);
    void AddInputBinding(const Ref<SpriteComponent>& component, const std::string& name,
                         uint8_t unit, int32_t inputIndex);
    const std::vector<Ref<RenderComponent>>& GetRenderComponents() const { return components_; }
    const std::vector<Ref<RenderTarget>>& GetRenderTargets() const { return targets_; }
    const std::vector<InputBinding>& GetInputBindings() const { return inputs_; }

    // Gives `texture` to every binding of `inputIndex`, in list order, at the binding's unit and
    // name.
    void SetInputTexture(const Ref<Texture>& texture, int32_t inputIndex);

  private:
    std::vector<InputBinding> inputs_;
    std::vector<Ref<RenderComponent>> components_;
    std::vector<Ref<RenderTarget>> targets_;
};

}  // namespace tolm
