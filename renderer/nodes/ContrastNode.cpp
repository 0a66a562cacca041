/*
 * Supplies the shader source, uniform upload and value mapping of a filter that scales color
 * channels around mid gray.
 */
#include "renderer/nodes/ContrastNode.h"

#include <string>

#include "renderer/rhi/UniformValue.h"

namespace tolm {

const char* ContrastNode::FragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform float contrast;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 c = texture2D(TOLM_Tex0, v_texcoord);\n"
           "    gl_FragColor = vec4((c.rgb - vec3(0.5)) * contrast + vec3(0.5), c.a);\n"
           "}\n";
}

ContrastNode::ContrastNode(uint32_t id)
    : ColorAdjustNode(id, ProgramDescriptor{kProgramFromSource, VertexSource(),
                                            std::string(FragmentPrologue()) + FragmentSource()}) {
    SetName("ContrastNode");
}

ContrastNode::~ContrastNode() = default;

void ContrastNode::ApplyUniforms() {
    GetShaderPass().SetUniform("contrast", kUniformFloat, &contrast_, sizeof(contrast_), 1);
}

void ContrastNode::SetValue(float v) {
    float clamped = 0.0f;
    // When ClampValue answers false, the previous factor stays. A clamped 0.5 gives a factor of 2,
    // so a channel of 0.75 becomes (0.75 - 0.5) x 2 + 0.5 = 1.
    if (ClampValue(v, &clamped)) contrast_ = 4.0f * clamped;
}

}  // namespace tolm
