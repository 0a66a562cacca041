/*
 * Draws a GIF and a text into one off-screen picture, then draws that picture as a single animated
 * quad. Content goes to the part concerned, while the engine, the GIF time range and the action
 * switch are set on the node as well. OnUpdate brings the parts up to date and copies the GIF's
 * placement. OnDraw relies on that copy, because it cancels the GIF's matrix out of the node's
 * own.
 */
#include "renderer/nodes/TextNode.h"

#include <GLES3/gl3.h>

#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/ImageNode.h"
#include "renderer/nodes/PlainTextureShaders.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

TextNode::TextNode(uint32_t id) : FrameAnimationNode(id), gif_(kGifPartId), text_(kTextPartId) {
    SetName("TextNode");
    SetProgram(plain_texture::Program(false));
}

TextNode::~TextNode() {
    // The target's texture is handed back through the device; with no device bound, only the
    // reference is dropped.
    if (target_) {
        if (GLDevice* device = BoundDevice()) device->ReleaseTexture(target_->GetTexture());
    }
}

void TextNode::SetEngine(Engine* engine) {
    FrameAnimationNode::SetEngine(engine);
    gif_.SetEngine(engine);
    text_.SetEngine(engine);
}

void TextNode::SetGif(const GifDescription& description) {
    gif_.SetParams(description);
}

void TextNode::SetGifTimeRange(int64_t start, int64_t duration) {
    SetTimeRange(start, duration);
    gif_.SetTimeRange(start, duration);
}

void TextNode::SetText(const TextRecord& record) {
    text_.SetText(record);
}

void TextNode::SetTextPixels(const uint8_t* pixels, uint32_t width, uint32_t height,
                             const Vec2& position, const Vec2& size, float rotation,
                             uint8_t premultiplied) {
    text_.SetPixels(pixels, width, height, position, size, rotation, premultiplied);
}

void TextNode::SetTextTimeRange(int64_t start, int64_t duration) {
    text_.SetTimeRange(start, duration);
}

void TextNode::SetActionsEnabled(bool enabled) {
    FrameAnimationNode::SetActionsEnabled(enabled);
    gif_.SetActionsEnabled(enabled);
    text_.SetActionsEnabled(enabled);
}

void TextNode::SetLayout(const Vec2& center, const Vec2& size, float rotation, float scale) {
    gif_.SetLayout(center, size, rotation, scale);
}

void TextNode::OnUpdate(int64_t pts) {
    // The parts go first, because the placement read below must be the GIF's for this pts. The
    // base update comes last, so it starts from the matrix just rebuilt.
    gif_.Update(pts);
    text_.Update(pts);
    SetBasePosition(gif_.GetBasePosition());
    SetSize(gif_.GetSize());
    SetBaseScale(gif_.GetBaseScale());
    SetRotationAngle(gif_.GetRotationAngle());
    ResetState();
    UpdateMatrix();
    FrameAnimationNode::OnUpdate(pts);
}

bool TextNode::OnDraw(const Mat4& world) {
    Engine* engine = BoundEngine();
    GLDevice* device = BoundDevice();
    if (!engine || !device) return false;
    const uint32_t width = engine->GetWindowWidth();
    const uint32_t height = engine->GetWindowHeight();
    if (width == 0 || height == 0) return false;
    if (!target_) {
        target_ = device->CreateRenderTargetWithSize(width, height, kTextureFormatRGBA8888);
        if (!target_) return false;
    }
    target_->Begin();
    TOLM_GL(glClearColor, 0.0f, 0.0f, 0.0f, 0.0f);
    TOLM_GL(glClear, GL_COLOR_BUFFER_BIT);
    gif_.Draw(world);
    text_.Draw(world);
    target_->End();

    Ref<Texture> texture = target_->GetTexture();
    if (!texture) return false;
    // The parts were already drawn under world, so it is left out here. While the node's model
    // matrix equals the GIF's, the product is the identity and the composed picture is not moved.
    const Mat4 mvp = GetModelMatrix() * gif_.GetModelMatrix().GetInversed();
    // A GIF matrix that cannot be inverted, such as one scaled to 0, can give infinities or NaN
    // here.
    if (!IsFiniteMatrix(mvp)) return false;
    ShaderPass& pass = GetShaderPass();
    pass.ClearTextures();
    pass.SetTexture(texture, 0, std::nullopt, "inputImageTexture");
    SetPremultiplied(true);
    return FrameAnimationNode::OnDraw(mvp);
}

}  // namespace tolm
