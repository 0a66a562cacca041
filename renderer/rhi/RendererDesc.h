#pragma once
// The description from which CreateDevice makes the render device.

#include <cstdint>
#include <string>

namespace tolm {

inline constexpr uint8_t kRendererGles2 = 5;
inline constexpr uint8_t kRendererGles3 = 6;

struct RendererDesc {
    uint8_t type = kRendererGles2;               // 5 OpenGL ES 2, 6 OpenGL ES 3
    uint64_t reserved = 0;                       // copied, not read
    std::string samplerPrefix = "RENDERER_Tex";  // sampler uniforms prefix + unit 0..7
};

}  // namespace tolm
