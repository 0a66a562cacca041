/*
 * Draws the input picture mixed with an enlarged copy of itself, in a cycle that repeats with the
 * period. OnUpdate turns the time into a scale and a mixing share, and OnDraw only hands them to
 * the shader. An update must come before the first draw, because the shader divides by the scale,
 * which starts at 0.
 */
#include "renderer/nodes/SoulNode.h"

#include <algorithm>

#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

const char* SoulNode::FragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform float mixturePercent;\n"
           "uniform float scalePercent;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 picture = texture2D(TOLM_Tex0, v_texcoord);\n"
           "    vec4 ghost = texture2D(TOLM_Tex0, (v_texcoord - 0.5) / scalePercent + 0.5);\n"
           "    gl_FragColor = mix(picture, ghost, mixturePercent);\n"
           "}\n";
}

SoulNode::SoulNode(uint32_t id) : RenderNode(id), program_(effect::PlainProgram(FragmentSource())) {
    SetName("SoulNode");
}

SoulNode::~SoulNode() = default;

void SoulNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

void SoulNode::OnUpdate(int64_t pts) {
    if (period_ < 1) return;
    const int64_t r = pts % period_;
    // The effect moves in steps of 30,000 time units: with a period of 1,000,000, pts 1,300,000
    // gives r = 300,000, q = 10, scale 1.5 and mix 0.2.
    const int64_t q = r / 30'000;
    scalePercent_ = float(1.0 + 0.05 * double(q));
    // The share reaches 0 at q = 30; the clamp keeps steps 31 to 33 of the default period from
    // going negative.
    mixturePercent_ = float(std::max(0.0, 0.3 - double(q) / 100.0));
}

bool SoulNode::OnDraw(const Mat4& world) {
    (void)world;
    LogMessage("soul_node", __LINE__, kLogDebug)("Effect: soul filter scale %f mix %f",
                                                 double(scalePercent_), double(mixturePercent_));
    if (!pass_.GetProgram()) pass_.SetShader(program_);
    pass_.ClearTextures();
    // Picture and ghost read the one input texture through one unit: the same texture bound
    // on two units at once confuses the device's binding cache.
    if (Ref<Texture> input = effect::FirstInputTexture(*this)) pass_.SetTexture(input, 0);
    pass_.SetUniform("mixturePercent", kUniformFloat, &mixturePercent_, sizeof(float), 1);
    pass_.SetUniform("scalePercent", kUniformFloat, &scalePercent_, sizeof(float), 1);
    pass_.Draw(Mat4().m);
    return true;
}

}  // namespace tolm
