/*
 * Draws a texture with each colour moved away from or towards its own grey. The constructor gives
 * the shader text to ColorAdjustNode, SetValue stores the factor, and ApplyUniforms hands it to
 * the shader.
 */
#include "renderer/nodes/SaturationNode.h"

#include <string>

#include "renderer/rhi/UniformValue.h"

namespace tolm {

const char* SaturationNode::FragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform float saturation;\n"
           "varying vec2 v_texcoord;\n"
           "const vec3 kLumaWeights = vec3(0.2125, 0.7154, 0.0721);\n"
           "void main()\n"
           "{\n"
           "    vec4 c = texture2D(TOLM_Tex0, v_texcoord);\n"
           "    float luma = dot(c.rgb, kLumaWeights);\n"
           "    gl_FragColor = vec4(mix(vec3(luma), c.rgb, saturation), c.a);\n"
           "}\n";
}

SaturationNode::SaturationNode(uint32_t id)
    : ColorAdjustNode(id, ProgramDescriptor{kProgramFromSource, VertexSource(),
                                            std::string(FragmentPrologue()) + FragmentSource()}) {
    SetName("SaturationNode");
}

SaturationNode::~SaturationNode() = default;

void SaturationNode::ApplyUniforms() {
    GetShaderPass().SetUniform("saturation", kUniformFloat, &saturation_, sizeof(saturation_), 1);
}

void SaturationNode::SetValue(float v) {
    float clamped = 0.0f;
    // A value ClampValue turns down leaves the old factor. Doubling puts neutral in the middle:
    // 0.5 gives 1, 0 gives pure grey.
    if (ClampValue(v, &clamped)) saturation_ = 2.0f * clamped;
}

}  // namespace tolm
