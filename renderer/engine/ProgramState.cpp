/*
 * Keeps a program and its uniform set attached to each other, whichever of the two is made first.
 */
#include "renderer/engine/ProgramState.h"

#include "renderer/rhi/GLDevice.h"

namespace tolm {

void ProgramState::SetShader(const ProgramDescriptor& descriptor, GLDevice* device) {
    program = CreateProgram(descriptor, device);
    if (uniforms) uniforms->SetProgram(program);
}

void ProgramState::ApplyUniform(const UniformValue& value, GLDevice* device) {
    if (!uniforms) {
        // Without a device the first value is dropped, not queued.
        if (!device) return;
        uniforms = device->CreateUniformSet();
        uniforms->SetProgram(program);
    }
    uniforms->SetUniform(value);
}

}  // namespace tolm
