/*
 * Draws a texture into a rounded rectangle with a coloured line along its edge, all computed per
 * pixel in the fragment shader. SetBorder stores the geometry as fractions of the node and builds
 * the model matrix; OnDraw turns the fractions into pixels, derives the shader's distances from
 * them and draws. The program is built on the first OnDraw that has a texture, because its text
 * depends on the device. Draw runs earlier in the frame and prepares the input target's clear
 * colour when the alpha flag is set.
 */
#include "renderer/nodes/PureColorBorderNode.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <string>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

const char* PureColorBorderNode::VertexSource() {
    return effect::MvpVertexSource();
}

// Both edges use the distance from a pixel to an inset rectangle, which gives straight sides and
// round corners from one formula. dOut drives the outer mask and dIn the line's coverage, each
// fading over u_blurSize pixels. With u_enableAlpha at 1, rs becomes alpha * tex.a, so the line is
// shaped by the input's alpha too; at 0 it is the mask alone. The colour is multiplied by rs to
// make the output premultiplied.
const char* PureColorBorderNode::FragmentSource() {
    return "#ifdef GL_ES\n"
           "precision highp float;\n"
           "#endif\n"
           "uniform sampler2D u_texture;\n"
           "uniform vec4 u_borderColor;\n"
           "uniform vec2 u_size;\n"
           "uniform float u_blurSize;\n"
           "uniform float u_innerLine;\n"
           "uniform float u_innerBlur;\n"
           "uniform float u_outerLine;\n"
           "uniform float u_outerBlur;\n"
           "uniform float u_enableAlpha;\n"
           "uniform float u_depth;\n"
           "uniform vec4 u_sourceRect;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    vec2 p = u_size * v_texcoord;\n"
           "    float dOut = distance(p, clamp(p, vec2(u_outerLine), u_size - u_outerLine));\n"
           "    float alpha = 1.0 - smoothstep(u_outerBlur, u_outerBlur + u_blurSize, dOut);\n"
           "    float dIn = distance(p, clamp(p, vec2(u_innerLine), u_size - u_innerLine));\n"
           "    float ba = smoothstep(u_innerBlur, u_innerBlur + u_blurSize, dIn) * "
           "u_borderColor.a;\n"
           "    vec4 tex = texture2D(u_texture, u_sourceRect.xy + v_texcoord * u_sourceRect.zw);\n"
           "    float rs = alpha + u_enableAlpha * (tex.a - 1.0) * alpha;\n"
           "    gl_FragColor = vec4(mix(tex, u_borderColor, ba).rgb * rs, rs);\n"
           "#if defined(OPENGLES2) && defined(GL_EXT_frag_depth)\n"
           "    gl_FragDepthEXT = u_depth;\n"
           "#endif\n"
           "}\n";
}

PureColorBorderNode::PureColorBorderNode(uint32_t id)
    : RenderNode(id), program_{kProgramFromSource, VertexSource(), FragmentSource()} {
    SetName("PureColorBorderNode");
}

PureColorBorderNode::~PureColorBorderNode() = default;

void PureColorBorderNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

// rect holds the centre x and y, measured from the top left, then width and height, all as
// fractions of the node. For a rectangle of 1.0 by 0.5, half is 0.25, so a line width of 0.4 is
// stored as 0.25.
void PureColorBorderNode::SetBorder(const zerivo::nerbo::PureColorBorderOption& option) {
    const float half = std::min(option.rect[2], option.rect[3]) * 0.5f;
    lineWidth_ = std::min(option.lineWidth, half);
    color_ = option.color;
    cornerRadius_ = std::min(option.cornerRadius, half);
    alphaFlag_ = option.alphaFlag;
    std::copy(option.rect.begin(), option.rect.end(), rect_);
    inputInPlace_ = option.inputInPlace != 0;
    // Both nodeSize values must be positive to count; otherwise the option's width and height are
    // used as a pair.
    if (option.nodeSize[0] > 0 && option.nodeSize[1] > 0) {
        nodeWidth_ = uint32_t(option.nodeSize[0]);
        nodeHeight_ = uint32_t(option.nodeSize[1]);
    } else {
        nodeWidth_ = option.width;
        nodeHeight_ = option.height;
    }
    Mat4 ortho;
    Mat4::CreateOrthographic(-1, 1, -1, 1, -1, 1, &ortho);
    // Maps the centre to clip space with y pointing up: (0.5, 0.5) gives (0, 0) and (0.25, 0.25)
    // gives (-0.5, 0.5).
    ortho.Translate(2 * rect_[0] - 1, 1 - 2 * rect_[1], 0);
    ortho.Scale(rect_[2], rect_[3], 1);
    model_ = ortho;
}

void PureColorBorderNode::Draw(const Mat4& parent) {
    // The clear colour has to be in place before RenderNode::Draw, or the untouched parts of the
    // input would not be transparent when sampled.
    if (alphaFlag_ != 0) {
        for (const Input& input : GetInputs()) {
            if ((input.slot & 0xffu) == 0 && input.target) {
                input.target->SetClearColor(Color4B(0, 0, 0, 0));
                break;
            }
        }
    }
    RenderNode::Draw(parent);
}

bool PureColorBorderNode::OnDraw(const Mat4& world) {
    if (GetInputs().empty()) return false;
    const Ref<Texture> texture = GetInputTexture(0);
    if (!texture) return true;  // the input drew nothing to sample
    if (!programSet_) {
        GLDevice* device = BoundDevice();
        // A copy is extended, so program_ stays without the prefix and a retry after a failed
        // build does not add it twice. The #extension lines go first because GLSL ES wants them
        // ahead of ordinary code; OPENGLES2 then enables the depth write where the extension
        // exists.
        ProgramDescriptor program = program_;
        if (device && !device->UseGlsl300()) {
            program.vertex = "#define OPENGLES2\n" + program.vertex;
            program.fragment =
                "#extension GL_OES_standard_derivatives : enable\n"
                "#extension GL_EXT_frag_depth : enable\n"
                "#define OPENGLES2\n" +
                program.fragment;
        }
        pass_.SetShader(program);
        programSet_ = pass_.GetProgram() != nullptr;
        if (!programSet_) {
            TOLM_LOG(kLogError)("PureColorBorderNode %u: program did not build", GetId());
            return false;
        }
    }
    pass_.SetBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    const float w = float(nodeWidth_);
    // lineWidth_ is a fraction of the node's width: 0.001 of 1080 pixels is 1.08, which is raised
    // to 3. A width of 0 stays 0, and the colour then stays fully transparent, so no line is mixed
    // in.
    float lw = w * lineWidth_;
    if (lw > 0) lw = std::max(lw, 3.0f);
    float color[4] = {0, 0, 0, 0};
    if (lw > 0) {
        // color_ is packed as ARGB: 0x80FF0000 gives red 1.0 and alpha of about 0.5.
        color[0] = float((color_ >> 16) & 0xffu) / 255.0f;
        color[1] = float((color_ >> 8) & 0xffu) / 255.0f;
        color[2] = float(color_ & 0xffu) / 255.0f;
        color[3] = float((color_ >> 24) & 0xffu) / 255.0f;
    }
    pass_.SetUniform("u_borderColor", kUniformVec4, color, sizeof(color), 1);
    pass_.ApplyUniform(UniformValue::FromFloat("u_blurSize", 2.0f));

    const float r = w * cornerRadius_;
    // For a radius of 20 the inset is 20 and the fade runs from distance 18 to 20, so it ends
    // exactly at the edge. At 2 or less the inset is zero or negative, dOut is 0 across the quad,
    // and the outer edge is neither rounded nor faded.
    const float outerLine = r <= 2 ? r - 2 : r;
    const float outerBlur = r <= 2 ? 0.0f : r - 2;
    // With a line of 5 and radius 20, innerLine is 20 and innerBlur 13: the line is solid up to 5
    // pixels from the edge and gone at 7. With radius 0 they are 7 and 0, giving the same width
    // with square inner corners.
    const float innerLine = lw + 2 <= r ? r : lw + 2;
    const float innerBlur = lw + 2 <= r ? r - lw - 2 : 0.0f;
    pass_.ApplyUniform(UniformValue::FromFloat("u_outerLine", outerLine));
    pass_.ApplyUniform(UniformValue::FromFloat("u_outerBlur", outerBlur));
    pass_.ApplyUniform(UniformValue::FromFloat("u_innerLine", innerLine));
    pass_.ApplyUniform(UniformValue::FromFloat("u_innerBlur", innerBlur));
    pass_.ApplyUniform(UniformValue::FromFloat("u_enableAlpha", alphaFlag_ != 0 ? 1.0f : 0.0f));
    pass_.ApplyUniform(UniformValue::FromFloat("u_depth", 0.8f));
    const float size[2] = {w * rect_[2], float(nodeHeight_) * rect_[3]};
    pass_.SetUniform("u_size", kUniformVec2, size, sizeof(size), 1);
    // Texture coordinates start at the bottom left; the rectangle's centre is from the top.
    float source[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // A rectangle centred at (0.5, 0.25) and sized 0.5 by 0.5 gives source (0.25, 0.5, 0.5, 0.5),
    // the upper half of the texture in the middle columns.
    if (inputInPlace_) {
        source[0] = rect_[0] - rect_[2] * 0.5f;
        source[1] = 1.0f - rect_[1] - rect_[3] * 0.5f;
        source[2] = rect_[2];
        source[3] = rect_[3];
    }
    pass_.SetUniform("u_sourceRect", kUniformVec4, source, sizeof(source), 1);

    pass_.ClearTextures();
    pass_.SetTexture(texture, 0, std::nullopt, "u_texture");
    const Mat4 mvp = world * model_;
    pass_.Draw(mvp.m);
    return true;
}

}  // namespace tolm
