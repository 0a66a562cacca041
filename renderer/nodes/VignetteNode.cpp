/*
 * Supplies the shader and uniforms of a vignette on top of ColorAdjustNode. setVignette only
 * stores a new start distance; ApplyUniforms hands the stored values to the shader pass.
 */
#include "renderer/nodes/VignetteNode.h"

#include <string>

#include "renderer/rhi/UniformValue.h"

namespace tolm {

const char* VignetteNode::FragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform vec2 vignetteCenter;\n"
           "uniform vec3 vignetteColor;\n"
           "uniform float vignetteStart;\n"
           "uniform float vignetteEnd;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 c = texture2D(TOLM_Tex0, v_texcoord);\n"
           "    float d = distance(v_texcoord, vignetteCenter);\n"
           // smoothstep is undefined for edges that are not ascending: a hard step instead.
           "    float p = vignetteStart < vignetteEnd ? smoothstep(vignetteStart, vignetteEnd, d)\n"
           "                                          : step(vignetteEnd, d);\n"
           "    gl_FragColor = vec4(mix(c.rgb, vignetteColor, p), 1.0);\n"
           "}\n";
}

// FragmentSource is not a whole shader: the prologue is put in front of it here.
VignetteNode::VignetteNode(uint32_t id)
    : ColorAdjustNode(id, ProgramDescriptor{kProgramFromSource, VertexSource(),
                                            std::string(FragmentPrologue()) + FragmentSource()}) {
    SetName("VignetteNode");
}

VignetteNode::~VignetteNode() = default;

void VignetteNode::ApplyUniforms() {
    ShaderPass& pass = GetShaderPass();
    const float center[2] = {center_.x, center_.y};
    const float color[3] = {color_.x, color_.y, color_.z};
    pass.SetUniform("vignetteCenter", kUniformVec2, center, sizeof(center), 1);
    pass.SetUniform("vignetteColor", kUniformVec3, color, sizeof(color), 1);
    pass.SetUniform("vignetteStart", kUniformFloat, &start_, sizeof(start_), 1);
    pass.SetUniform("vignetteEnd", kUniformFloat, &end_, sizeof(end_), 1);
}

void VignetteNode::setVignette(float v) {
    float clamped = 0.0f;
    // A rejected value leaves the previous start in place. For v = 0 start equals end, so the
    // shader takes the hard step at 0.75; the corners are only about 0.707 from the centre, so
    // nothing darkens. For v = 1 start is 0.30 and a corner is mixed about 97% towards the
    // vignette colour.
    if (ClampValue(v, &clamped)) start_ = 0.75f - 0.45f * clamped;
}

}  // namespace tolm
