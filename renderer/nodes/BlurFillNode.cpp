/*
 * Composes a picture over an enlarged background in one pass: slot 0 supplies the background, slot
 * 1 the picture. OnDraw binds the input textures, works out two aspect ratios and a blur margin,
 * and hands them to the fragment shader, which crops the background and mixes by the picture's
 * alpha. The window size must be known, since those values are divided by it.
 */
#include "renderer/nodes/BlurFillNode.h"

#include <GLES2/gl2.h>

#include "renderer/engine/Engine.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

const char* BlurFillNode::VertexSource() {
    return "attribute vec4 a_position;\n"
           "attribute vec2 a_texcoord;\n"
           "uniform mat4 u_mvp;\n"
           "varying vec2 v_texcoord;\n"
           "varying vec2 v_texcoord1;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = u_mvp * vec4(a_position.xyz, 1.0);\n"
           "    v_texcoord = a_texcoord;\n"
           "    v_texcoord1 = a_texcoord;\n"
           "}\n";
}

// g scales the coordinates and the offsets shift them, so an inner part of the background fills
// the target: with inAspect 1, outAspect 2 and blurOffset 0, both axes read 0.25 to 0.75. A larger
// blurOffset lowers g and so enlarges more. An alpha of 253 / 255 (0.9922) or more counts as
// opaque, and the picture then replaces the background.
const char* BlurFillNode::FragmentSource() {
    return "#ifdef GL_ES\n"
           "precision highp float;\n"
           "#endif\n"
           "uniform sampler2D TOLM_Tex0;\n"
           "uniform sampler2D TOLM_Tex1;\n"
           "uniform float inAspect;\n"
           "uniform float outAspect;\n"
           "uniform float blurOffset;\n"
           "varying vec2 v_texcoord;\n"
           "varying vec2 v_texcoord1;\n"
           "void main()\n"
           "{\n"
           "    float b = blurOffset;\n"
           "    float xoffset;\n"
           "    float yoffset;\n"
           "    float g;\n"
           "    if (inAspect < outAspect) {\n"
           "        xoffset = (1.0 - (inAspect / outAspect - 8.0 * b)) * 0.5;\n"
           "        yoffset = (1.0 - inAspect / outAspect) * 0.5;\n"
           "        g = (inAspect - 8.0 * b) / outAspect;\n"
           "    } else {\n"
           "        xoffset = (1.0 - outAspect / inAspect) * 0.5;\n"
           "        yoffset = (1.0 - (outAspect / inAspect - 8.0 * b)) * 0.5;\n"
           "        g = (outAspect - 8.0 * b) / inAspect;\n"
           "    }\n"
           "    vec4 background = texture2D(TOLM_Tex0, v_texcoord * g + vec2(xoffset, yoffset));\n"
           "    vec4 picture = texture2D(TOLM_Tex1, v_texcoord1);\n"
           "    float a = picture.a;\n"
           "    vec3 rgb = a < 0.992 ? background.rgb * (1.0 - a) + picture.rgb * a : "
           "picture.rgb;\n"
           "    gl_FragColor = vec4(rgb, 1.0);\n"
           "}\n";
}

BlurFillNode::BlurFillNode(uint32_t id)
    : RenderNode(id), program_{kProgramFromSource, VertexSource(), FragmentSource()} {
    SetName("BlurFillNode");
}

BlurFillNode::~BlurFillNode() = default;

void BlurFillNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

bool BlurFillNode::OnDraw(const Mat4& world) {
    if (!pass_.GetProgram()) pass_.SetShader(program_);
    if (!pass_.GetProgram()) {
        TOLM_LOG(kLogError)("BlurFillNode %u: program did not build", GetId());
        return false;
    }
    pass_.ClearTextures();
    QVNNode* pictureNode = nullptr;
    // Runs from the last input to the first, so when two inputs share a slot the earlier one is
    // bound last and stays. The low 8 bits of slot are the texture unit.
    for (size_t i = GetInputs().size(); i-- > 0;) {
        const Input& input = GetInputs()[i];
        if (!input.target) continue;
        if (Ref<Texture> texture = input.target->GetTexture()) {
            pass_.SetTexture(texture, input.slot & 0xffu);
        }
        if ((input.slot & 0xffu) == 1) pictureNode = input.node;
    }
    Engine* engine = BoundEngine();
    const float W = engine ? float(engine->GetWindowWidth()) : 0.0f;
    const float H = engine ? float(engine->GetWindowHeight()) : 0.0f;
    if (W <= 0 || H <= 0) {
        TOLM_LOG(kLogError)("BlurFillNode %u: no window size", GetId());
        return false;
    }
    outAspect_ = W / H;
    // Without a usable picture size the ratios stay equal and the crop comes from blurOffset
    // alone.
    inAspect_ = outAspect_;
    if (RenderNode* picture = ::tolm::RTTI_Cast<RenderNode>(pictureNode)) {
        const Vec2 size = picture->GetFrameSize();
        if (size.x > 0 && size.y > 0) inAspect_ = size.x / size.y;
    }
    // Converts pixels to a fraction of the window: 15 with a square picture on 1920x1080 gives 15
    // / 1920, about 0.0078.
    blurOffsetUniform_ = float(blurOffset_) / (outAspect_ >= inAspect_ ? W : H);
    pass_.ApplyUniform(UniformValue::FromFloat("inAspect", inAspect_));
    pass_.ApplyUniform(UniformValue::FromFloat("outAspect", outAspect_));
    pass_.ApplyUniform(UniformValue::FromFloat("blurOffset", blurOffsetUniform_));
    // Overwrites the target, as the shader has done the mixing itself and writes alpha 1.
    pass_.SetBlendFunc(GL_ONE, GL_ZERO);
    pass_.Draw(world.m);
    return true;
}

}  // namespace tolm
