#pragma once
// RenderComponent: a component that draws with a shader program: the program, its uniforms (a
// uniform set made on the first uniform) and a blend mode (off until set). The sprite and
// render-tree components build on it. Render thread only; binds to the thread's engine when it is
// used unbound.

#include <cstdint>
#include <string>

#include "renderer/engine/Component.h"
#include "renderer/engine/ProgramState.h"

namespace tolm {

class GLDevice;

class RenderComponent : public Component {
    TOLM_DECLARE_TYPE()

  public:
    // Draws into the current target with the model-view-projection matrix (16 floats).
    virtual void Draw(const float* mvp) = 0;

    // Kind 0: the texts name shader files; kind 3: they are sources.
    void SetShader(const ProgramDescriptor& descriptor);
    void SetUniform(const std::string& name, uint8_t type, const void* data, uint32_t size,
                    uint32_t count);
    void ApplyUniform(const UniformValue& value);
    void SetBlendFunc(uint32_t source, uint32_t destination);

    const Ref<GLProgram>& GetProgram() const { return state_.program; }
    const Ref<UniformSet>& GetUniformSet() const { return state_.uniforms; }

  protected:
    RenderComponent() = default;
    // The thread's engine when unbound; its device (null before the engine's Init).
    GLDevice* BoundDevice();

    ProgramState state_;
};

}  // namespace tolm
