/*
 * Sharpens the input by weighing each pixel against its four direct neighbours. The vertex shader
 * works out the neighbour coordinates from the texel size, and the fragment shader combines the
 * five reads. SetValue stores the strength, and ApplyUniforms hands it to the base class's pass
 * together with the texel size.
 */
#include "renderer/nodes/SharpnessNode.h"

#include <string>

#include "renderer/rhi/UniformValue.h"

namespace tolm {

// The texture coordinate comes from the clip position, not from an attribute: x from -1 to 1 maps
// to 0 to 1.
const char* SharpnessNode::VertexSource() {
    return "attribute vec4 a_position;\n"
           "uniform mat4 u_mvp;\n"
           "uniform float imageWidthFactor;\n"
           "uniform float imageHeightFactor;\n"
           "varying vec2 v_texcoord;\n"
           "varying vec2 v_left;\n"
           "varying vec2 v_right;\n"
           "varying vec2 v_top;\n"
           "varying vec2 v_bottom;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = u_mvp * vec4(a_position.xyz, 1.0);\n"
           "    v_texcoord = (gl_Position.xy / gl_Position.w + 1.0) * 0.5;\n"
           "    vec2 dx = vec2(imageWidthFactor, 0.0);\n"
           "    vec2 dy = vec2(0.0, imageHeightFactor);\n"
           "    v_left = v_texcoord - dx;\n"
           "    v_right = v_texcoord + dx;\n"
           "    v_top = v_texcoord + dy;\n"
           "    v_bottom = v_texcoord - dy;\n"
           "}\n";
}

// The weights add up to 1: the centre has 1 + 4s and each neighbour -s, so flat areas keep their
// colour. With s = 1, a centre of 0.5 among neighbours of 0.4 becomes 2.5 - 1.6 = 0.9.
const char* SharpnessNode::FragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform float sharpness;\n"
           "varying vec2 v_texcoord;\n"
           "varying vec2 v_left;\n"
           "varying vec2 v_right;\n"
           "varying vec2 v_top;\n"
           "varying vec2 v_bottom;\n"
           "void main()\n"
           "{\n"
           "    vec3 c = texture2D(TOLM_Tex0, v_texcoord).rgb;\n"
           "    vec3 l = texture2D(TOLM_Tex0, v_left).rgb;\n"
           "    vec3 r = texture2D(TOLM_Tex0, v_right).rgb;\n"
           "    vec3 t = texture2D(TOLM_Tex0, v_top).rgb;\n"
           "    vec4 b = texture2D(TOLM_Tex0, v_bottom);\n"
           "    vec3 rgb = c * (1.0 + 4.0 * sharpness) - sharpness * (l + r + t + b.rgb);\n"
           "    gl_FragColor = vec4(rgb, b.a);\n"
           "}\n";
}

// The prologue has to stand ahead of the fragment text; FragmentSource alone is not the whole
// shader.
SharpnessNode::SharpnessNode(uint32_t id)
    : ColorAdjustNode(id, ProgramDescriptor{kProgramFromSource, VertexSource(),
                                            std::string(FragmentPrologue()) + FragmentSource()}) {
    SetName("SharpnessNode");
}

SharpnessNode::~SharpnessNode() = default;

void SharpnessNode::ApplyUniforms() {
    // One texel of the input as it is now: a resized input moves the neighbours with it.
    if (Ref<Texture> input = GetInputs().empty() || !GetInputs().front().target
                                 ? nullptr
                                 : GetInputs().front().target->GetTexture()) {
        const TextureSize size = input->GetSize();
        // A size of zero would divide by zero, so the last good factors stay in use; they also
        // stay when there is no input. An input 1920 wide gives a step of 1/1920.
        if (size.width > 0 && size.height > 0) {
            widthFactor_ = 1.0f / float(size.width);
            heightFactor_ = 1.0f / float(size.height);
        }
    }
    ShaderPass& pass = GetShaderPass();
    pass.SetUniform("sharpness", kUniformFloat, &sharpness_, sizeof(sharpness_), 1);
    pass.SetUniform("imageWidthFactor", kUniformFloat, &widthFactor_, sizeof(widthFactor_), 1);
    pass.SetUniform("imageHeightFactor", kUniformFloat, &heightFactor_, sizeof(heightFactor_), 1);
}

void SharpnessNode::SetValue(float v) {
    float clamped = 0.0f;
    // A value that ClampValue turns down leaves the old strength in place. A clamped 0.5 is stored
    // as 2, which weighs the centre 9 and each neighbour -2.
    if (ClampValue(v, &clamped)) sharpness_ = 4.0f * clamped;
}

}  // namespace tolm
