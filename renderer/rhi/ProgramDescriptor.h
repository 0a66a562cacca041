#pragma once
// The program description render nodes hand to their shader pass, and the function that turns it
// into a program. Kind 0: the two texts name shader files (read through the owner's file system);
// kind 3: the two texts are shader sources; any other kind gives no program. Render thread only.

#include <cstdint>
#include <string>

#include "renderer/rhi/GLProgram.h"

namespace tolm {

class GLDevice;

inline constexpr uint8_t kProgramFromFiles = 0;
inline constexpr uint8_t kProgramFromSource = 3;

struct ProgramDescriptor {
    uint8_t kind = kProgramFromSource;
    std::string vertex;
    std::string fragment;
};

// The pipeline descriptor of `descriptor` on `device` (not compiled yet), or null for another
// kind or no device.
Ref<PipelineDescriptor> CreatePipelineDescriptor(const ProgramDescriptor& descriptor,
                                                 GLDevice* device);
// The linked program of `descriptor` (through the device's caches), or null.
Ref<GLProgram> CreateProgram(const ProgramDescriptor& descriptor, GLDevice* device);

// Whether fragment shaders can write their depth: at once on an OpenGL ES 3 device, else by
// linking a small program that needs GL_EXT_frag_depth.
bool SupportsFragDepth(GLDevice* device);

}  // namespace tolm
