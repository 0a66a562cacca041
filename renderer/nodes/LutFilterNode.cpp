#include "renderer/nodes/LutFilterNode.h"

#include <cmath>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/nodes/NewEngineImage.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

const char* LutFilterNode::LookupFragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform sampler2D TOLM_Tex1;\n"
           "uniform float intensity;\n"
           "varying vec2 v_texcoord;\n"
           "vec2 tileAt(float tile, vec2 rg)\n"
           "{\n"
           "    float row = floor(tile / 8.0);\n"
           "    vec2 corner = vec2(tile - row * 8.0, row) * 0.125;\n"
           "    return corner + 0.5 / 512.0 + (0.125 - 1.0 / 512.0) * rg;\n"
           "}\n"
           "void main()\n"
           "{\n"
           "    vec4 colour = clamp(texture2D(TOLM_Tex0, v_texcoord), 0.0, 1.0);\n"
           "    float b = colour.b * 63.0;\n"
           "    vec4 one = texture2D(TOLM_Tex1, tileAt(floor(b), colour.rg));\n"
           "    vec4 two = texture2D(TOLM_Tex1, tileAt(ceil(b), colour.rg));\n"
           "    vec4 table = mix(one, two, fract(b));\n"
           "    gl_FragColor = mix(colour, vec4(table.rgb, colour.a), intensity);\n"
           "}\n";
}

LutFilterNode::LutFilterNode(uint32_t id) : RenderNode(id) {
    SetName("LutFilterNode");
}

LutFilterNode::~LutFilterNode() = default;

void LutFilterNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

void LutFilterNode::setLutPath(const std::string& path) {
    if (!GetEngine()) SetEngine(&Engine::GetInstance());
    lut_ = LoadEngineTexture(GetEngine(), path);
}

void LutFilterNode::setIntensity(float intensity) {
    if (std::isnan(intensity)) {
        TOLM_LOG(kLogError)("LutFilterNode id %u: intensity is not a number, kept", GetId());
        return;
    }
    intensity_ = intensity;
}

void LutFilterNode::OnUpdate(int64_t pts) {
    pts_ = pts;
}

bool LutFilterNode::OnDraw(const Mat4& world) {
    (void)world;
    // Without a table the lookup has nothing to read: the input passes unchanged.
    applied_ = IsActiveAt(pts_) && lut_;
    const std::string fragment = applied_ ? LookupFragmentSource() : effect::CopyFragmentSource();
    ProgramDescriptor program = effect::PlainProgram(fragment);
    if (program.fragment != program_.fragment || !pass_.GetProgram()) {
        program_ = std::move(program);
        pass_.SetShader(program_);
    }
    pass_.ClearTextures();
    if (Ref<Texture> input = effect::FirstInputTexture(*this)) pass_.SetTexture(input, 0);
    if (applied_) {
        pass_.SetTexture(lut_, 1);
        pass_.SetUniform("intensity", kUniformFloat, &intensity_, sizeof(float), 1);
    }
    pass_.Draw(Mat4().m);
    return true;
}

}  // namespace tolm
