/*
 * Derives one strength value per update and uses it for both the blur radius and the alpha of the
 * overlaid image. OnUpdate must run before Draw, which picks its path from the stored strength and
 * radius: a plain copy through the base class, or the horizontal pass, which pulls in the vertical
 * pass and carries the image as its child.
 */
#include "renderer/nodes/BlurImageNode.h"

#include <algorithm>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

BlurImageNode::BlurImageNode(uint32_t id)
    : RenderNode(id),
      vertical_(id),
      imageNode_(id),
      horizontal_(id),
      program_(effect::PlainProgram(effect::CopyFragmentSource())) {
    SetName("BlurImageNode");
    horizontal_.AddChild(&imageNode_);
}

BlurImageNode::~BlurImageNode() = default;

void BlurImageNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    vertical_.SetEngine(engine);
    horizontal_.SetEngine(engine);
    imageNode_.SetEngine(engine);
    pass_.SetEngine(engine);
}

void BlurImageNode::setImage(const std::string& path, const Vec2& position, const Vec2& size,
                             float rotation) {
    image_ = ImageParams{path, position, size, rotation};
    // An empty path sets a null image, so a picture from an earlier call does not stay on.
    if (path.empty()) {
        imageNode_.SetImage(Ref<Image>(), position, size, rotation);  // no picture: nothing over
    } else {
        imageNode_.SetImage(path, position, size, rotation);
    }
}

void BlurImageNode::Reset() {
    RenderNode::Reset();
    vertical_.RemoveAllInputs();
}

void BlurImageNode::OnUpdate(int64_t pts) {
    const int64_t start = GetStart();
    const int64_t duration = GetDuration();
    if (duration >= 1 && pts >= start && pts - start <= duration) {
        // With a duration of 1,000,000, the first frame gives 90,000 / 1,000,000 = 0.09 and a
        // radius of trunc(1.8) = 1; strength reaches 1 at 910,000 past the start and stays there.
        strength_ = float(std::min(1.0, double(pts - start + 90'000) / double(duration)));
        blurRadius_ = int32_t(strength_ * 20.0f);
    } else {
        strength_ = 0.0f;
        blurRadius_ = 0;
    }
    // The picture's alpha follows the strength of this frame (taken by its update).
    imageNode_.SetAlpha(strength_);
    imageNode_.SetTimeRange(start, duration);
    imageNode_.Update(pts);
}

void BlurImageNode::Draw(const Mat4& parent) {
    // A small strength can go with radius 0: 0.03 gives trunc(0.6) = 0. Blurs() is still true
    // then, so the image, a child of the horizontal pass, is drawn.
    if (!Blurs() || GetInputs().empty() || !GetInputs().back().target) {
        RenderNode::Draw(parent);
        return;
    }
    // This path does not use RenderNode::Draw, so it tests the visible flag itself.
    if (!GetVisible()) return;
    Engine* engine = BoundEngine();
    const uint32_t width = engine ? engine->GetWindowWidth() : 0;
    const uint32_t height = engine ? engine->GetWindowHeight() : 0;
    if (width == 0 || height == 0) {
        TOLM_LOG(kLogError)("BlurImageNode id %u: no window size to blur with", GetId());
        return;
    }
    // The vertical pass draws the input into the input's own target and reads it from there.
    vertical_.RemoveAllInputs();
    vertical_.SetInputWithTarget(GetInputs().back().node, GetInputs().back().target, 0);
    if (horizontal_.GetInputs().empty()) horizontal_.SetInput(&vertical_, 0);
    vertical_.setBlurRadius(float(blurRadius_));
    horizontal_.setBlurRadius(float(blurRadius_));
    vertical_.setTexelOffsets(0.0f, 1.0f / float(height));
    horizontal_.setTexelOffsets(1.0f / float(width), 0.0f);
    horizontal_.Draw(parent);
    QVNNode::Draw(parent);
}

bool BlurImageNode::OnDraw(const Mat4& world) {
    (void)world;
    // Reached by the blurred path only for the children; the plain copy otherwise.
    if (Blurs()) return true;
    // The shader is set on the first plain copy and kept while the pass holds a program.
    if (!pass_.GetProgram()) pass_.SetShader(program_);
    pass_.ClearTextures();
    if (Ref<Texture> input = effect::FirstInputTexture(*this)) pass_.SetTexture(input, 0);
    pass_.Draw(Mat4().m);
    return true;
}

}  // namespace tolm
