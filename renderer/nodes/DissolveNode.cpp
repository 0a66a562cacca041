/*
 * Keeps a running mix of past frames and draws it as the node's output. OnDraw writes the new mix
 * into historyB_ while reading historyA_, draws that result once more through the copy pass, then
 * swaps the two, so historyA_ holds the latest output between draws. OnUpdate only raises reset_,
 * which the next draw that has its targets and input consumes.
 */
#include "renderer/nodes/DissolveNode.h"

#include <GLES2/gl2.h>

#include <utility>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

// Each channel moves by its own share towards the current frame: when the picture goes from black
// to white, red reads 0.05, then 0.0975, while blue reads 0.5, then 0.75.
const char* DissolveNode::BlendFragmentSource() {
    return "uniform sampler2D TOLM_Tex0;\n"
           "uniform sampler2D TOLM_Tex1;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    vec3 current = texture2D(TOLM_Tex0, v_texcoord).rgb;\n"
           "    vec3 previous = texture2D(TOLM_Tex1, v_texcoord).rgb;\n"
           "    gl_FragColor = vec4(mix(previous, current, vec3(0.05, 0.2, 0.5)), 1.0);\n"
           "}\n";
}

DissolveNode::DissolveNode(uint32_t id)
    : RenderNode(id), blendProgram_(effect::PlainProgram(BlendFragmentSource())) {
    SetName("DissolveNode");
    copyPass_.SetShader(effect::PlainProgram(effect::CopyFragmentSource()));
    blendPass_.SetShader(blendProgram_);
}

DissolveNode::~DissolveNode() = default;

void DissolveNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    blendPass_.SetEngine(engine);
    copyPass_.SetEngine(engine);
}

void DissolveNode::OnUpdate(int64_t pts) {
    if (pts < GetStart() || pts - GetStart() >= GetDuration()) reset_ = true;
}

bool DissolveNode::MakeHistory(Ref<GLRenderTarget>* target) {
    // A target once made is kept as it is; the window size counts only at creation.
    if (*target) return true;
    Engine* engine = BoundEngine();
    GLDevice* device = BoundDevice();
    if (!engine || !device || engine->GetWindowWidth() == 0 || engine->GetWindowHeight() == 0) {
        TOLM_LOG(kLogError)
        ("DissolveNode id %u: no engine or window size for the history", GetId());
        return false;
    }
    *target = device->CreateRenderTarget(engine->GetWindowWidth(), engine->GetWindowHeight(), 0u,
                                         kTextureFormatRGBA8888);
    return bool(*target) && bool((*target)->GetTexture());
}

bool DissolveNode::OnDraw(const Mat4& world) {
    (void)world;
    if (!MakeHistory(&historyB_) || !MakeHistory(&historyA_)) return false;
    const Ref<Texture> input = effect::FirstInputTexture(*this);
    if (!input) return false;
    const Mat4 identity;
    historyB_->Begin();
    if (reset_) {
        // Cleared past the early returns, so a draw that stops for want of a target or an input
        // leaves the reset pending.
        reset_ = false;
        copyPass_.SetBlendFunc(GL_ONE, GL_ZERO);
        copyPass_.ClearTextures();
        copyPass_.SetTexture(input, 0);
        copyPass_.Draw(identity.m);
    } else {
        blendPass_.SetBlendFunc(GL_ONE, GL_ZERO);
        blendPass_.ClearTextures();
        blendPass_.SetTexture(input, 0);
        blendPass_.SetTexture(historyA_->GetTexture(), 1);
        blendPass_.Draw(identity.m);
    }
    historyB_->End();
    copyPass_.SetBlendFunc(GL_ONE, GL_ZERO);
    copyPass_.ClearTextures();
    copyPass_.SetTexture(historyB_->GetTexture(), 0);
    copyPass_.Draw(identity.m);
    // The next blend samples this result from historyA_ and renders into the other target, since
    // GL leaves sampling a texture while rendering into it undefined.
    std::swap(historyA_, historyB_);
    return true;
}

}  // namespace tolm
