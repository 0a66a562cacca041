#pragma once
// ProgramState: what shader passes and render components keep for their draws: the linked
// program, the uniform set made on the first uniform (attached to the program, and again to each
// new program) and the blend factors (one and zero: blending off). Render thread only.

#include <cstdint>
#include <string>

#include "renderer/rhi/GLProgram.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/UniformSet.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

class GLDevice;

struct ProgramState {
    // The program of `descriptor` on `device` (null when it does not build, with the device's
    // log line); an existing uniform set is attached to it.
    void SetShader(const ProgramDescriptor& descriptor, GLDevice* device);
    // Stores the value in the uniform set, made through `device` on first use.
    void ApplyUniform(const UniformValue& value, GLDevice* device);
    void SetUniform(const std::string& name, uint8_t type, const void* data, uint32_t size,
                    uint32_t count, GLDevice* device) {
        ApplyUniform(UniformValue::FromData(name, type, data, size, count), device);
    }

    Ref<GLProgram> program;
    Ref<UniformSet> uniforms;
    uint32_t blendSource = 1;       // GL_ONE
    uint32_t blendDestination = 0;  // GL_ZERO
};

}  // namespace tolm
