/*
 * Draws input textures through a plain sampling shader onto a quad, and can tell beforehand
 * whether that quad would cover its target. FillsInputTarget tests the node's own matrix with
 * QuadCoversTarget. Both it and OnDraw set the program when it is missing, so either may be called
 * first.
 */
#include "renderer/nodes/TextureNode.h"

#include <cmath>

namespace tolm {

const char* TextureNode::VertexSource() {
    return "attribute vec4 a_position;\n"
           "attribute vec2 a_texcoord;\n"
           "uniform mat4 u_mvp;\n"
           "uniform mat4 textureMatrix;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = u_mvp * a_position;\n"
           "    v_texcoord = (textureMatrix * vec4(a_texcoord, 0.0, 1.0)).xy;\n"
           "}\n";
}

const char* TextureNode::FragmentSource() {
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

bool TextureNode::QuadCoversTarget(const Mat4& m, bool exact) {
    const float* e = m.m;  // column-major
    // Entries 1 and 4 would rotate or shear the quad; 3, 7 and 15 would make w differ from 1.
    if (e[1] != 0.0f || e[4] != 0.0f || e[3] != 0.0f || e[7] != 0.0f || e[15] != 1.0f) {
        return false;
    }
    // A corner's depth is e[14] plus or minus e[2] and e[6], so the sum of the magnitudes bounds
    // it. The negated comparison also refuses NaN.
    if (!(std::fabs(e[2]) + std::fabs(e[6]) + std::fabs(e[14]) <= 1.0f)) return false;
    if (exact) return e[0] == 1.0f && e[5] == 1.0f && e[12] == 0.0f && e[13] == 0.0f;
    // Magnitudes let a mirrored quad pass. With sx = 2 and e[12] = 0.5 the quad spans -1.5 to 2.5
    // and covers; with sx = 1 it starts at -0.5 and does not.
    const float sx = std::fabs(e[0]), sy = std::fabs(e[5]);
    return e[12] - sx <= -1.0f && e[12] + sx >= 1.0f && e[13] - sy <= -1.0f && e[13] + sy >= 1.0f;
}

// The program is built at the first draw (or the first question about one), not with the node:
// a node that never draws compiles nothing.
TextureNode::TextureNode(uint32_t id)
    : RenderNode(id), program_{kProgramFromSource, VertexSource(), FragmentSource()} {}

TextureNode::~TextureNode() = default;

void TextureNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

bool TextureNode::FillsInputTarget() {
    // OnDraw draws its quad under the node's own matrix whenever it runs (identity parent).
    if (!pass_.GetProgram()) pass_.SetShader(program_);
    // A wrong yes would leave old pixels around the quad, so a hidden, unready or programless node
    // answers no.
    return GetVisible() != 0 && HasFlags(kNodeFlagReady) && !HasFlags(kNodeFlagNeedsSetup) &&
           pass_.GetProgram() && QuadCoversTarget(GetTransform().GetMatrix(), false);
}

bool TextureNode::OnDraw(const Mat4& world) {
    if (!pass_.GetProgram()) pass_.SetShader(program_);
    pass_.ClearTextures();
    const std::vector<Input>& inputs = GetInputs();
    // Walked from the back, so of two inputs with the same slot the earlier one is set last.
    for (size_t i = inputs.size(); i-- > 0;) {
        const Input& input = inputs[i];
        if (!input.target) continue;
        if (Ref<Texture> texture = input.target->GetTexture()) {
            pass_.SetTexture(texture, input.slot & 0xffu);
        }
    }
    const Mat4 identity;
    pass_.ApplyUniform(UniformValue::FromMat4("textureMatrix", identity.m));
    pass_.ApplyUniform(UniformValue::FromMat4("u_mvp", identity.m));
    pass_.Draw(world.m);
    return true;
}

}  // namespace tolm
