/*
 * Fills a quad with one colour, either straight into the current target or into a kept picture
 * lent to a parent. OnUpdate settles visibility first, and OnDraw and the picture key both read
 * it. DirectTexture draws the node through the ordinary Draw path when the key differs from the
 * stored one, so whatever changes the look of the quad has to be part of PictureKey.
 */
#include "renderer/nodes/ColorFillNode.h"

#include <algorithm>
#include <cmath>

#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/CaptionShaders.h"
#include "renderer/nodes/InclusiveTimeRange.h"
#include "renderer/rhi/GLDevice.h"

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
    SetVisible(InInclusiveTimeRange(GetStart(), GetDuration(), pts) ? 1 : 0);
    FrameAnimationNode::OnUpdate(pts);
}

bool ColorFillNode::OnDraw(const Mat4& world) {
    // Written as a negated comparison so that a NaN alpha is turned away as well as 0.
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

// Floats are compared exactly: the smallest change of placement counts as a new picture, and a NaN
// in the key matches nothing, so such a picture is redrawn at each request.
bool ColorFillNode::PictureKey::operator==(const PictureKey& other) const {
    return width == other.width && height == other.height && color == other.color &&
           alpha == other.alpha && visible == other.visible &&
           std::equal(std::begin(model.m), std::end(model.m), std::begin(other.model.m));
}

ColorFillNode::PictureKey ColorFillNode::KeyFor(uint32_t width, uint32_t height) const {
    PictureKey key;
    key.width = width;
    key.height = height;
    key.color = color_;
    key.alpha = GetKeyframeState().getAlpha();
    key.model = GetModelMatrix();
    key.visible = GetVisible();
    return key;
}

bool ColorFillNode::KeepsPicture(uint32_t width, uint32_t height) const {
    return picture_ && BoundDevice() && width != 0 && height != 0 && GetSelectedActions().empty() &&
           KeyFor(width, height) == pictureKey_ && picture_->GetTexture();
}

Ref<Texture> ColorFillNode::DirectTexture(uint32_t width, uint32_t height) {
    GLDevice* device = BoundDevice();
    if (!device || width == 0 || height == 0 || !GetSelectedActions().empty()) return nullptr;
    const PictureKey key = KeyFor(width, height);
    if (picture_ && key == pictureKey_) return picture_->GetTexture();
    // A change of size alone calls for a new target. With a 200 by 100 picture kept, a new colour
    // is drawn into the same target, while a request for 300 by 100 replaces it. If creation
    // fails, picture_ is null and the next call tries again.
    if (!picture_ || picture_->GetWidth() != width || picture_->GetHeight() != height) {
        picture_ = device->CreateRenderTargetWithSize(width, height, kTextureFormatRGBA8888);
        if (!picture_) return nullptr;
        picture_->SetClearColor(Color4B{0, 0, 0, 0});
    }
    picture_->Begin();
    Draw(Mat4());
    picture_->End();
    // Stored once the picture is drawn, since a matching key makes later calls return the texture
    // without drawing.
    pictureKey_ = key;
    return picture_->GetTexture();
}

}  // namespace tolm
