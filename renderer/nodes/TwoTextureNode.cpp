/*
 * Builds a fragment program around an rgb expression given by the derived class and runs it over
 * the input textures. The program text is fixed at construction, while textures are bound afresh
 * from the current inputs at each draw.
 */
#include "renderer/nodes/TwoTextureNode.h"

namespace tolm {

const char* TwoTextureNode::VertexSource() {
    return "attribute vec4 a_position;\n"
           "attribute vec2 a_texcoord;\n"
           "varying vec2 v_texcoord;\n"
           "varying vec2 v_texcoord1;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = vec4(a_position.xyz, 1.0);\n"
           "    v_texcoord = a_texcoord;\n"
           "    v_texcoord1 = a_texcoord;\n"
           "}\n";
}

// The expression is pasted in unchecked, so a mistake shows only when the program is compiled.
// Passing "a.rgb * b.rgb" ends the program with gl_FragColor = vec4(a.rgb * b.rgb, a.a).
TwoTextureNode::TwoTextureNode(uint32_t id, const std::string& rgb)
    : RenderNode(id),
      program_{kProgramFromSource, VertexSource(),
               "#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
               "precision highp float;\n"
               "#else\n"
               "precision mediump float;\n"
               "#endif\n"
               "uniform sampler2D TOLM_Tex0;\n"
               "uniform sampler2D TOLM_Tex1;\n"
               "uniform sampler2D TOLM_Tex2;\n"
               "varying vec2 v_texcoord;\n"
               "varying vec2 v_texcoord1;\n"
               "void main()\n"
               "{\n"
               "    vec4 a = texture2D(TOLM_Tex0, v_texcoord);\n"
               "    vec4 b = texture2D(TOLM_Tex1, v_texcoord1);\n"
               "    vec4 m = texture2D(TOLM_Tex2, v_texcoord1);\n"
               "    gl_FragColor = vec4(" +
                   rgb +
                   ", a.a);\n"
                   "}\n"} {}

TwoTextureNode::~TwoTextureNode() = default;

void TwoTextureNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

bool TwoTextureNode::OnDraw(const Mat4& world) {
    pass_.SetShader(program_);
    pass_.ClearTextures();
    const std::vector<Input>& inputs = GetInputs();
    // Goes backwards so that, of two inputs with the same slot, the earlier one is bound last.
    for (size_t i = inputs.size(); i-- > 0;) {
        const Input& input = inputs[i];
        if (!input.target) continue;
        if (Ref<Texture> texture = input.target->GetTexture()) {
            // Only the low eight bits choose the unit: slot 256 binds at 0.
            pass_.SetTexture(texture, input.slot & 0xffu);
        }
    }
    pass_.Draw(world.m);
    return true;
}

}  // namespace tolm
