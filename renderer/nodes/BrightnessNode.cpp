/*
 * Adds a single offset to the three colour channels in a fragment shader, with the base class
 * doing the drawing. SetValue stores the offset and ApplyUniforms hands it to the shader pass, so
 * a new value needs no new program.
 */
#include "renderer/nodes/BrightnessNode.h"

#include <string>

#include "renderer/rhi/UniformValue.h"

namespace tolm {

const char* BrightnessNode::FragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform float brightness;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 c = texture2D(TOLM_Tex0, v_texcoord);\n"
           "    gl_FragColor = vec4(c.rgb + vec3(brightness), c.a);\n"
           "}\n";
}

BrightnessNode::BrightnessNode(uint32_t id)
    : ColorAdjustNode(id, ProgramDescriptor{kProgramFromSource, VertexSource(),
                                            std::string(FragmentPrologue()) + FragmentSource()}) {
    SetName("BrightnessNode");
}

BrightnessNode::~BrightnessNode() = default;

void BrightnessNode::ApplyUniforms() {
    GetShaderPass().SetUniform("brightness", kUniformFloat, &brightness_, sizeof(brightness_), 1);
}

void BrightnessNode::SetValue(float v) {
    float clamped = 0.0f;
    // If ClampValue refuses the input, the previous brightness stays. A clamped 0.75 becomes -1 +
    // 1.5 = 0.5.
    if (ClampValue(v, &clamped)) brightness_ = -1.0f + 2.0f * clamped;
}

}  // namespace tolm
