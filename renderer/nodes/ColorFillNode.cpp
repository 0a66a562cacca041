#include "renderer/nodes/ColorFillNode.h"

#include <algorithm>
#include <cmath>

#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/CaptionShaders.h"

namespace tolm {

ColorFillNode::ColorFillNode(uint32_t id) : FrameAnimationNode(id) {
    SetName("ColorFillNode");
}

ColorFillNode::~ColorFillNode() = default;

bool ColorFillNode::Setup() {
    Engine* engine = BoundEngine();
    const bool gles3 = engine && engine->IsGles3();
    ProgramDescriptor program;
    program.vertex = caption_shader::VertexPrefix(gles3) + caption_shader::ColorVertexSource();
    program.fragment =
        caption_shader::FragmentPrefix(gles3) + caption_shader::ColorFragmentSource();
    SetProgram(program);
    GetShaderPass().DisableDefaultTexcoord();
    return true;
}

void ColorFillNode::OnUpdate(int64_t pts) {
    const int64_t start = GetStart();
    SetVisible(start <= pts && pts - start <= GetDuration() ? 1 : 0);
    FrameAnimationNode::OnUpdate(pts);
}

bool ColorFillNode::OnDraw(const Mat4& world) {
    if (!GetVisible() || !(color_[3] > 0)) return false;
    const Mat4 mvp = world * GetModelMatrix();
    if (!std::all_of(std::begin(mvp.m), std::end(mvp.m),
                     [](float v) { return std::isfinite(v); })) {
        return false;
    }
    GetShaderPass().SetUniform("color", kUniformVec4, color_.data(), sizeof(float) * 4, 1);
    SetPremultiplied(false);
    return FrameAnimationNode::OnDraw(mvp);
}

}  // namespace tolm
