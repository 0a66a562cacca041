/*
 * Supplies the GLSL texts of the effect passes, joins them into program descriptors and finds the
 * texture an effect node samples. PlainProgram puts the prologue before a caller's fragment body,
 * and the varying v_texcoord links that body to the vertex text.
 */
#include "renderer/nodes/EffectShaderSupport.h"

namespace tolm::effect {

const char* PlainVertexSource() {
    return "attribute vec4 a_position;\n"
           "attribute vec2 a_texcoord;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = vec4(a_position.xyz, 1.0);\n"
           "    v_texcoord = a_texcoord;\n"
           "}\n";
}

// Setting w to 1 before the product makes the matrix's translation count in full, whatever w the
// attribute holds.
const char* MvpVertexSource() {
    return "attribute vec4 a_position;\n"
           "attribute vec2 a_texcoord;\n"
           "uniform mat4 u_mvp;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = u_mvp * vec4(a_position.xyz, 1.0);\n"
           "    v_texcoord = a_texcoord;\n"
           "}\n";
}

// GLSL ES gives fragment floats no default precision, so a body that declares float varyings does
// not compile without such a line.
const char* FragmentPrologue() {
    return "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
           "precision highp float;\n"
           "#else\n"
           "precision mediump float;\n"
           "#endif\n";
}

const char* CopyFragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    gl_FragColor = texture2D(TOLM_Tex0, v_texcoord);\n"
           "}\n";
}

const char* MediumCopyFragmentSource() {
    return "#ifdef GL_ES\n"
           "precision mediump float;\n"
           "#endif\n"
           "uniform sampler2D TOLM_Tex0;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    gl_FragColor = texture2D(TOLM_Tex0, v_texcoord);\n"
           "}\n";
}

ProgramDescriptor PlainProgram(const std::string& fragment) {
    return ProgramDescriptor{kProgramFromSource, PlainVertexSource(),
                             std::string(FragmentPrologue()) + fragment};
}

Ref<Texture> FirstInputTexture(const RenderNode& node) {
    const std::vector<RenderNode::Input>& inputs = node.GetInputs();
    // The newest binding sits at the back of the list; callers must be ready for null when there
    // is no input or it has no target.
    if (inputs.empty() || !inputs.back().target) return nullptr;
    return inputs.back().target->GetTexture();
}

}  // namespace tolm::effect
