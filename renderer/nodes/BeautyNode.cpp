/*
 * Smooths a picture by a level from 0 to 100, with a plain copy at 0. setLevel records the level
 * and marks the program stale when the effect turns on or off. OnDraw then replaces the program if
 * needed, binds the first input and sets the uniforms, so the shader change happens inside the
 * draw.
 */
#include "renderer/nodes/BeautyNode.h"

#include "renderer/engine/Engine.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

// The tap weights are 20 for the centre, 4 x 4, 6 x 2 and 8 x 1, which sum to 56, so s / 56 is a
// weighted mean of green. On a flat area h is 0.5, which the loop leaves alone; differences are
// pushed towards 0 or 1, 0.6 becoming 0.68 after one pass. The max with 0.0 is needed because pow
// is undefined for a negative base.
const char* BeautyNode::FragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform float uStrength;\n"
           "uniform vec2 uStep;\n"
           "uniform vec4 uParam;\n"
           "varying vec2 v_texcoord;\n"
           "float G(float x, float y) { return texture2D(TOLM_Tex0, v_texcoord + vec2(x, y) * "
           "uStep).g; }\n"
           "void main()\n"
           "{\n"
           "    vec4 c = texture2D(TOLM_Tex0, v_texcoord);\n"
           "    float s = 20.0 * c.g;\n"
           "    s += 4.0 * (G(0.0, -3.0) + G(0.0, 3.0) + G(-3.0, 0.0) + G(3.0, 0.0));\n"
           "    s += 2.0 * (G(2.0, 6.0) + G(6.0, 2.0) + G(4.0, -5.0) + G(-2.0, -6.0) + G(-6.0, "
           "-2.0) + G(-4.0, 5.0));\n"
           "    s += G(4.0, 9.0) + G(9.0, 4.0) + G(9.0, -4.0) + G(4.0, -9.0) + G(-4.0, -9.0) + "
           "G(-9.0, -4.0) + G(-9.0, 4.0) + G(-4.0, 9.0);\n"
           "    float h = c.g - s / 56.0 + 0.5;\n"
           "    for (int i = 0; i < 5; ++i) {\n"
           "        h = h <= 0.5 ? 2.0 * h * h : 1.0 - 2.0 * (1.0 - h) * (1.0 - h);\n"
           "    }\n"
           "    float luma = dot(c.rgb, vec3(0.299, 0.587, 0.114));\n"
           "    float a = pow(luma, uParam.r);\n"
           "    vec3 sm = clamp(pow(max(c.rgb + (c.rgb - vec3(h)) * a * 0.1, 0.0), "
           "vec3(uParam.g)), 0.0, 1.0);\n"
           "    vec3 screen = 1.0 - (1.0 - sm) * (1.0 - c.rgb);\n"
           "    vec3 lighten = max(sm, c.rgb);\n"
           "    vec3 soft = 2.0 * c.rgb * sm + c.rgb * c.rgb - 2.0 * c.rgb * c.rgb * sm;\n"
           "    vec3 o = mix(c.rgb, screen, a);\n"
           "    o = mix(o, lighten, a);\n"
           "    o = mix(o, soft, uParam.b);\n"
           "    vec3 t = clamp(vec3(1.1102 * o.r - 0.0774 * o.g - 0.0228 * o.b,\n"
           "                        -0.0598 * o.r + 1.0826 * o.g - 0.0228 * o.b,\n"
           "                        -0.061 * o.r - 0.1186 * o.g + 1.1772 * o.b), 0.0, 1.0);\n"
           "    o = mix(o, t, uParam.a);\n"
           "    gl_FragColor = vec4(mix(c.rgb, o, uStrength), 1.0);\n"
           "}\n";
}

BeautyNode::BeautyNode(uint32_t id)
    : RenderNode(id), program_(effect::PlainProgram(effect::CopyFragmentSource())) {
    SetName("BeautyNode");
}

BeautyNode::~BeautyNode() = default;

void BeautyNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

void BeautyNode::setLevel(int32_t level) {
    if (level < 0 || level > 100) {
        TOLM_LOG(kLogWarning)("BeautyNode id %u: level %d out of 0..100, clamped", GetId(), level);
        level = level < 0 ? 0 : 100;
    }
    level_ = level;
    const uint8_t enabled = level != 0 ? 1 : 0;
    if (enabled != enabled_) {
        enabled_ = enabled;
        // The flag stays set until a draw, so going 0, 40, 0 between draws rebuilds the copy
        // program once; 40 to 70 rebuilds nothing.
        shaderDirty_ = 1;
    }
}

bool BeautyNode::OnDraw(const Mat4& world) {
    (void)world;
    if (shaderDirty_ != 0 || !pass_.GetProgram()) {
        shaderDirty_ = 0;
        program_ =
            effect::PlainProgram(enabled_ != 0 ? FragmentSource() : effect::CopyFragmentSource());
        pass_.SetShader(program_);
        ++programBuilds_;
    }
    // Clearing first keeps an earlier frame's texture from being used when there is no input
    // texture now.
    pass_.ClearTextures();
    if (Ref<Texture> input = effect::FirstInputTexture(*this)) pass_.SetTexture(input, 0);
    Engine* engine = GetEngine() ? GetEngine() : &Engine::GetInstance();
    const float width = float(engine->GetWindowWidth());
    const float height = float(engine->GetWindowHeight());
    const float strength = float(level_) / 100.0f;
    float step[2] = {0.0f, 0.0f};
    if (width > 0.0f && height > 0.0f) {
        // Both steps equal height / 700 pixels: at 1920x1080 about 1.54 pixels, or 0.0008 in u and
        // 0.0014 in v. Without a window size the step stays 0, the taps all read the centre and h
        // is 0.5.
        step[0] = height / 700.0f / width;
        step[1] = height / 700.0f / height;
    }
    // In order: the exponent on luma, the exponent on the smoothed colour, the weight of the soft
    // blend and the weight of the colour matrix.
    const float param[4] = {0.44f, 0.76f, 0.32f, 0.14f};
    pass_.SetUniform("uStrength", kUniformFloat, &strength, sizeof(strength), 1);
    pass_.SetUniform("uStep", kUniformVec2, step, sizeof(step), 1);
    pass_.SetUniform("uParam", kUniformVec4, param, sizeof(param), 1);
    pass_.Draw(Mat4().m);
    return true;
}

}  // namespace tolm
