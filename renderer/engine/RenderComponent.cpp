/*
 * Forwards shader and uniform calls to the shared program state after finding a device through the
 * engine, so a component made unbound can still be set up.
 */
#include "renderer/engine/RenderComponent.h"

#include "renderer/engine/Engine.h"

namespace tolm {

TOLM_DEFINE_TYPE(RenderComponent, "RenderComponent", Component::StaticTypeInfo())

GLDevice* RenderComponent::BoundDevice() {
    // An engine set earlier is kept.
    if (!engine_) SetEngine(&Engine::GetInstance());
    return engine_->GetDevice().get();
}

void RenderComponent::SetShader(const ProgramDescriptor& descriptor) {
    GLDevice* device = BoundDevice();
    state_.SetShader(descriptor, device);
}

void RenderComponent::SetUniform(const std::string& name, uint8_t type, const void* data,
                                 uint32_t size, uint32_t count) {
    ApplyUniform(UniformValue::FromData(name, type, data, size, count));
}

void RenderComponent::ApplyUniform(const UniformValue& value) {
    GLDevice* device = BoundDevice();
    state_.ApplyUniform(value, device);
}

void RenderComponent::SetBlendFunc(uint32_t source, uint32_t destination) {
    // Only records the factors and needs no device, so it works before the engine has one.
    state_.blendSource = source;
    state_.blendDestination = destination;
}

}  // namespace tolm
