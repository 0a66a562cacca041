/*
 * Draws the node's first input through one shader pass that breaks the picture into displaced
 * blocks and lines. OnUpdate turns the presentation time into seconds, and OnDraw hands that value
 * to the shader with the input and the noise picture. The update has to come before the draw, or
 * the glitch of the previous time is shown.
 */
#include "renderer/nodes/GlitchNode.h"

#include <string>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/nodes/NewEngineImage.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

const char* GlitchNode::VertexSource() {
    // Texture coordinates 0 to 1 become clip coordinates -1 to 1, so the quad fills the viewport
    // and uv equals the texture coordinate again.
    return "attribute vec2 a_texcoord;\n"
           "varying vec2 uv;\n"
           "varying vec2 conformed;\n"
           "void main()\n"
           "{\n"
           "    vec2 position = a_texcoord * 2.0 - 1.0;\n"
           "    gl_Position = vec4(position, 0.0, 1.0);\n"
           "    uv = position * 0.5 + 0.5;\n"
           // The longer side of the fixed 540 x 720 render size over 1280.
           "    conformed = uv * (720.0 / 1280.0);\n"
           "}\n";
}

const char* GlitchNode::FragmentSource() {
    // A cell is 32 x 0.5625 = 18 pixels wide, giving 30 x 40 cells over 540 x 720, and each reads
    // one noise place that jumps with time. At t = 9.75 the first burst has x = 0.5 and weight
    // 0.125; f1 is 0.64, so the block threshold is 0.4096 x (0.5 + 2.5) = 1.2288, above 1, and
    // every cell becomes a block. At t = 0 both thresholds are 0 and the strict comparisons leave
    // the input as it is.
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform sampler2D TOLM_Tex1;\n"
           "uniform float uTime;\n"
           "varying vec2 uv;\n"
           "varying vec2 conformed;\n"
           "const vec2 renderSize = vec2(540.0, 720.0);\n"
           "float burst(float m)\n"
           "{\n"
           "    float x = (m - 9.5) * 2.0;\n"
           "    return step(9.5, m) * x * x * x;\n"
           "}\n"
           "void main()\n"
           "{\n"
           "    float t = uTime;\n"
           "    float weight1 = burst(mod(t, 10.0));\n"
           "    float weight2 = burst(mod(t - 3.0, 10.0));\n"
           "    float weight3 = burst(mod(t - 7.0, 10.0));\n"
           // conformed / uv is the constant 0.5625; taken as such so uv = 0 divides by nothing.
           "    vec2 cells = floor(renderSize * uv / (32.0 * 0.5625));\n"
           "    vec2 noiseAt = fract(cells / 64.0 + floor(t * vec2(3291.0, 2389.0)) / 64.0);\n"
           "    vec4 noise = texture2D(TOLM_Tex1, noiseAt);\n"
           "    vec4 lineNoise = texture2D(TOLM_Tex1, vec2(0.5 / 64.0, noiseAt.y));\n"
           "    float f1 = fract(3.04 * t);\n"
           "    float f2 = fract(2.392 * t);\n"
           "    float blockThreshold = f1 * f1 * (0.5 + 20.0 * weight1 + 100.0 * weight3);\n"
           "    float lineThreshold = f2 * f2 * (0.55 + 50.0 * weight2);\n"
           "    bool block = noise.r < blockThreshold;\n"
           "    bool line = 1.2 * lineNoise.g < lineThreshold;\n"
           "    vec4 c = texture2D(TOLM_Tex0, uv);\n"
           "    if (block || line) {\n"
           "        vec2 offset = (fract(noiseAt) - 0.5) * (0.8 + 100.0 * weight1);\n"
           "        c.r = texture2D(TOLM_Tex0, uv + offset * 1.1).r;\n"
           "        c.g = texture2D(TOLM_Tex0, uv + offset * 0.2).g;\n"
           "        c.b = texture2D(TOLM_Tex0, uv + offset * 0.125).b;\n"
           "    }\n"
           "    if (block) c.rgb = vec3(c.g);\n"
           "    float phase = fract(uv.y * 100.0);\n"
           "    vec3 tint = phase < 1.0 / 3.0 ? vec3(10.0, 1.0, 1.0)\n"
           "              : (phase < 2.0 / 3.0 ? vec3(1.0, 10.0, 1.0) : vec3(1.0, 1.0, 10.0));\n"
           "    if (noise.b * 1.5 < blockThreshold || noise.g * 86.5 < lineThreshold) {\n"
           "        c.rgb = clamp(c.rgb * tint, 0.0, 1.0);\n"
           "    }\n"
           "    gl_FragColor = c;\n"
           "}\n";
}

GlitchNode::GlitchNode(uint32_t id)
    : RenderNode(id),
      program_{kProgramFromSource, VertexSource(),
               std::string(effect::FragmentPrologue()) + FragmentSource()} {
    SetName("GlitchNode");
    // The vertex program reads no position attribute.
    pass_.DisableDefaultPosition();
}

GlitchNode::~GlitchNode() = default;

void GlitchNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

void GlitchNode::setNoisePath(const std::string& path) {
    // Going through SetEngine gives the pass the same engine as the noise texture.
    if (!GetEngine()) SetEngine(&Engine::GetInstance());
    noise_ = LoadEngineTexture(GetEngine(), path);
}

void GlitchNode::OnUpdate(int64_t pts) {
    // The division is done in double because a float holds whole microseconds exactly only up to
    // 2^24, about 16.8 s.
    uTime_ = float(double(pts) / 1'000'000.0);
}

bool GlitchNode::OnDraw(const Mat4& world) {
    (void)world;
    if (!pass_.GetProgram()) pass_.SetShader(program_);
    // Bindings are rebuilt for each draw, so an input or noise picture that is gone does not
    // linger from the draw before.
    pass_.ClearTextures();
    if (Ref<Texture> input = effect::FirstInputTexture(*this)) pass_.SetTexture(input, 0);
    if (noise_) pass_.SetTexture(noise_, 1);
    pass_.SetUniform("uTime", kUniformFloat, &uTime_, sizeof(float), 1);
    // The vertex program takes no matrix, so world is ignored and an identity is passed.
    pass_.Draw(Mat4().m);
    return true;
}

}  // namespace tolm
