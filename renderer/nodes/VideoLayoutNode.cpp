#include "renderer/nodes/VideoLayoutNode.h"

#include <GLES2/gl2.h>

#include "renderer/engine/ShaderPass.h"
#include "renderer/options/VideoLayoutOption.h"

namespace tolm {

const char* VideoLayoutNode::VertexSource() {
    return "attribute vec4 a_position;\n"
           "attribute vec2 a_texcoord;\n"
           "uniform mat4 u_mvp;\n"
           "uniform mat4 textureMatrix;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = u_mvp * vec4(a_position.xyz, 1.0);\n"
           "    v_texcoord = (textureMatrix * vec4(a_texcoord, 0.0, 1.0)).xy;\n"
           "}\n";
}

const char* VideoLayoutNode::FragmentSource() {
    return "#ifdef GL_ES\n"
           "precision mediump float;\n"
           "#endif\n"
           "uniform sampler2D TOLM_Tex0;\n"
           "uniform float premultiplied;\n"
           "uniform float uAlpha;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 color = texture2D(TOLM_Tex0, v_texcoord);\n"
           "    if (premultiplied > 0.5 && color.a > 0.0) color.rgb /= color.a;\n"
           "    gl_FragColor = vec4(color.rgb, color.a * uAlpha);\n"
           "}\n";
}

VideoLayoutNode::VideoLayoutNode(uint32_t id) : FrameAnimationNode(id) {
    SetName("VideoLayoutNode");
    SetProgram(ProgramDescriptor{kProgramFromSource, VertexSource(), FragmentSource()});
}

VideoLayoutNode::~VideoLayoutNode() = default;

void VideoLayoutNode::SetLayoutOption(const zerivo::nerbo::VideoLayoutOption& option) {
    layoutAlpha_ = option.alpha;
    SetLayout(Vec2(option.position[0], option.position[1]), Vec2(option.size[0], option.size[1]),
              option.rotation, option.scale);
}

void VideoLayoutNode::OnUpdate(int64_t pts) {
    shown_ = GetStart() <= pts && pts - GetStart() <= GetDuration();
    FrameAnimationNode::OnUpdate(pts);
}

bool VideoLayoutNode::OnDraw(const Mat4& world) {
    if (!shown_ || GetInputs().empty()) return false;
    const Ref<Texture> texture = GetInputTexture(0);
    if (!texture) return false;
    ShaderPass& pass = GetShaderPass();
    GetKeyframeState().applyToShaderPass(pass, GetProgram());
    pass.ClearTextures();
    pass.SetTexture(texture, 0);
    const Mat4 identity;
    pass.SetUniform("textureMatrix", kUniformMat4, identity.m, sizeof(identity.m), 1);
    const float premultiplied = IsPremultiplied() ? 1.0f : 0.0f;
    pass.SetUniform("premultiplied", kUniformFloat, &premultiplied, sizeof(premultiplied), 1);
    pass.SetUniform("uAlpha", kUniformFloat, &layoutAlpha_, sizeof(layoutAlpha_), 1);
    if (IsPremultiplied() && GetAlpha() >= 1.0f) {
        pass.SetBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        pass.SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    const Mat4 mvp = world * GetModelMatrix();
    pass.Draw(mvp.m);
    return true;
}

}  // namespace tolm
