/*
 * Compares two times to choose between rendering the subtree and reusing its picture: currentPts_,
 * stored by OnUpdate, and cachedPts_, set after a render that drew something. While the subtree
 * renders, RenderNode::Draw can call this node's own OnDraw; the times still differ then, so
 * OnDraw draws nothing and the cache is not drawn into itself.
 */
#include "renderer/nodes/RenderCachesNode.h"

#include <GLES2/gl2.h>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

RenderCachesNode::RenderCachesNode(uint32_t id)
    : RenderNode(id),
      program_{kProgramFromSource, TextureNode::VertexSource(), TextureNode::FragmentSource()} {
    SetName("RenderCachesNode");
}

RenderCachesNode::~RenderCachesNode() = default;

void RenderCachesNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
    MakeTarget();
}

bool RenderCachesNode::MakeTarget() {
    // Draw calls this again, so a node whose engine had no window size at SetEngine gets its
    // target later.
    if (target_) return true;
    Engine* engine = BoundEngine();
    GLDevice* device = BoundDevice();
    if (!engine || !device || engine->GetWindowWidth() == 0 || engine->GetWindowHeight() == 0) {
        TOLM_LOG(kLogError)("RenderCachesNode %u: no engine or window size for the cache", GetId());
        return false;
    }
    target_ = device->CreateRenderTarget(engine->GetWindowWidth(), engine->GetWindowHeight(), 1u,
                                         kTextureFormatRGBA8888);
    if (!target_) return false;
    target_->SetWidth(engine->GetWindowWidth());
    target_->SetHeight(engine->GetWindowHeight());
    target_->SetClearColor(Color4B(0, 0, 0, 0));
    engine->AddWindowSizeListener(WeakRef<RenderTarget>(target_.get()));
    return true;
}

void RenderCachesNode::OnUpdate(int64_t pts) {
    currentPts_ = pts;
}

bool RenderCachesNode::DrawCache() {
    if (!target_) return false;
    const Ref<Texture> texture = target_->GetTexture();
    if (!texture) return false;
    if (!pass_.GetProgram()) pass_.SetShader(program_);
    pass_.SetBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    pass_.ClearTextures();
    pass_.SetTexture(texture, 0);
    const Mat4 identity;
    pass_.ApplyUniform(UniformValue::FromMat4("textureMatrix", identity.m));
    pass_.Draw(identity.m);
    return true;
}

void RenderCachesNode::Draw(const Mat4& parent) {
    if (GetVisible() == 0) return;
    if (currentPts_ == cachedPts_) {
        // Without the drawn flag there is no picture worth showing for this time.
        if (HasFlags(kNodeFlagDrawn)) DrawCache();
        return;
    }
    if (!MakeTarget()) return;
    GLDevice* device = BoundDevice();
    Engine* engine = BoundEngine();
    const uint32_t width = engine ? engine->GetWindowWidth() : target_->GetWidth();
    const uint32_t height = engine ? engine->GetWindowHeight() : target_->GetHeight();
    target_->SetWidth(width);
    target_->SetHeight(height);
    // The texture is acquired at the first render that needs it; later renders only resize it to
    // the current window.
    if (!target_->GetTexture()) {
        if (!device || width == 0 || height == 0) return;
        target_->SetTexture(device->AcquireTexture(
            MakeRef<TextureDescriptor>(nullptr, kTextureFormatRGBA8888, width, height, 1u, 0u, 0u),
            nullptr));
    } else {
        target_->Resize(width, height);
    }
    target_->Begin();
    RenderNode::Draw(parent);
    target_->End();
    // cachedPts_ stays behind when nothing was drawn, so the next Draw at this time renders again
    // instead of showing an empty cache.
    if (!HasFlags(kNodeFlagDrawn)) return;
    cachedPts_ = currentPts_;
    DrawCache();
}

void RenderCachesNode::Reset() {
    RenderNode::Reset();
    // Back to the starting value, as on a new node; the target itself is kept for the next render.
    cachedPts_ = -1;
}

bool RenderCachesNode::OnDraw(const Mat4&) {
    if (currentPts_ != cachedPts_) return true;
    return DrawCache();
}

}  // namespace tolm
