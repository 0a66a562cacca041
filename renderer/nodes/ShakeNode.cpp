/*
 * Turns the play time into a zoom factor and draws the input through a shader that zooms and
 * splits the colours by it. OnUpdate stores the factor in scale_ and OnDraw only reads it, so an
 * update must come before the draw of the same frame.
 */
#include "renderer/nodes/ShakeNode.h"

#include <cmath>

#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

// At scale 1 the three reads fall on the same point and uv equals v_texcoord, so the input comes
// out unchanged in the resting periods.
const char* ShakeNode::FragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform float scale;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    vec2 uv = (scale - 1.0) * 0.5 + v_texcoord / scale;\n"
           "    vec4 a = texture2D(TOLM_Tex0, uv);\n"
           "    vec4 b = texture2D(TOLM_Tex0, uv - 0.05 * (scale - 1.0) * vec2(1.0));\n"
           "    vec4 c = texture2D(TOLM_Tex0, uv - 0.1 * (scale - 1.0) * vec2(1.0));\n"
           "    gl_FragColor = vec4(c.r, a.g, b.b, a.a);\n"
           "}\n";
}

ShakeNode::ShakeNode(uint32_t id)
    : RenderNode(id), program_(effect::PlainProgram(FragmentSource())) {
    SetName("ShakeNode");
}

ShakeNode::~ShakeNode() = default;

void ShakeNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

void ShakeNode::OnUpdate(int64_t pts) {
    const double t = double(pts) / 1'000'000.0;
    // Example: pts 300,000 gives t = 0.3 and n = 1, an odd period, so x is about 0.0565 and the
    // scale about 1.119. The scale climbs to about 1.247 at the end of an odd period, then drops
    // back to 1.
    const double n = std::trunc(t / kPeriodSeconds);
    double x = std::fmod(n, 2.0) != 0.0 ? t - n * kPeriodSeconds : 0.0;
    if (!(x > 0.0)) x = 0.0;
    scale_ = float(std::sqrt(x) * 0.5 + 1.0);
}

bool ShakeNode::OnDraw(const Mat4& world) {
    (void)world;
    LogMessage("shake_node", __LINE__, kLogDebug)("Effect: shake filter");
    LogMessage("shake_node", __LINE__, kLogDebug)("Effect: scale %f", double(scale_));
    if (!pass_.GetProgram()) pass_.SetShader(program_);
    // Without this, a draw that finds no input would still hold the texture of an earlier frame.
    pass_.ClearTextures();
    if (Ref<Texture> input = effect::FirstInputTexture(*this)) pass_.SetTexture(input, 0);
    pass_.SetUniform("scale", kUniformFloat, &scale_, sizeof(float), 1);
    pass_.Draw(Mat4().m);
    return true;
}

}  // namespace tolm
