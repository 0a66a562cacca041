/*
 * Turns a picture into a pooled device texture and draws it as a quad while the time lies in the
 * node's range. The setters only store the image and the layout and flag a new set-up; Setup then
 * exchanges the texture, OnUpdate sets visibility and blending, and OnDraw binds and draws.
 */
#include "renderer/nodes/ImageNode.h"

#include <cmath>

#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/InclusiveTimeRange.h"
#include "renderer/nodes/NewEngineImage.h"
#include "renderer/nodes/PlainTextureShaders.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

bool IsFiniteMatrix(const Mat4& matrix) {
    for (float value : matrix.m) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

ImageNode::ImageNode(uint32_t id) : FrameAnimationNode(id) {
    SetName("ImageNode");
    SetProgram(plain_texture::Program(true));
}

ImageNode::~ImageNode() {
    ReleaseTexture();
}

void ImageNode::ReleaseTexture() {
    if (!texture_) return;
    // The texture goes back through the device; with no device bound, only the reference is
    // dropped.
    if (GLDevice* device = BoundDevice()) device->ReleaseTexture(texture_);
    texture_ = nullptr;
}

void ImageNode::Place(const Vec2& position, const Vec2& size, float rotation) {
    AddFlags(kNodeFlagNeedsSetup);
    SetLayout(position, size, rotation, 1.0f);
}

void ImageNode::SetImage(const Ref<Image>& image, const Vec2& position, const Vec2& size,
                         float rotation) {
    image_ = image;
    Place(position, size, rotation);
}

void ImageNode::SetImage(const std::string& path, const Vec2& position, const Vec2& size,
                         float rotation) {
    // The new image replaces the old one even if decoding fails; it then has no pixels, and Setup
    // makes no texture from it.
    image_ = NewEngineImage(BoundEngine());
    if (!image_->DecodeFile(path)) {
        TOLM_LOG(kLogError)("ImageNode %u: picture %s does not decode", GetId(), path.c_str());
    }
    Place(position, size, rotation);
}

void ImageNode::SetPixels(const uint8_t* pixels, uint32_t width, uint32_t height,
                          const Vec2& position, const Vec2& size, float rotation,
                          uint8_t premultiplied) {
    image_ = NewEngineImage(BoundEngine());
    if (!pixels || width == 0 || height == 0) {
        TOLM_LOG(kLogError)
        ("ImageNode %u: no pixels (%p, %u x %u)", GetId(), static_cast<const void*>(pixels), width,
         height);
    } else {
        // Widening before the product keeps the byte count right: 40000 x 40000 x 4 is 6.4
        // billion, beyond 32 bits.
        image_->InitWithRawData(pixels, uint64_t(width) * height * 4, width, height,
                                premultiplied != 0);
    }
    Place(position, size, rotation);
}

bool ImageNode::Setup() {
    // Released before acquiring, so a repeated set-up does not hold two textures.
    ReleaseTexture();
    GLDevice* device = BoundDevice();
    if (device && image_ && image_->HasPixels()) texture_ = device->AcquireImageTexture(image_);
    return true;
}

void ImageNode::OnUpdate(int64_t pts) {
    // With start 1000000 and duration 500000 the picture shows at 1500000 and is hidden at
    // 1500001.
    SetVisible(InInclusiveTimeRange(GetStart(), GetDuration(), pts) ? 1 : 0);
    FrameAnimationNode::OnUpdate(pts);
    // Read again on each update, so blending follows an image that was replaced in the meantime.
    if (image_) SetPremultiplied(image_->IsPremultiplied());
}

bool ImageNode::OnDraw(const Mat4& world) {
    if (!texture_) return false;
    const Mat4 mvp = world * GetModelMatrix();
    // The product is tested, not its factors, since finite factors can still overflow when
    // multiplied.
    if (!IsFiniteMatrix(mvp)) return false;
    ShaderPass& pass = GetShaderPass();
    pass.ClearTextures();
    pass.SetTexture(texture_, 0, std::nullopt, "inputImageTexture");
    return FrameAnimationNode::OnDraw(mvp);
}

bool ImageNode::IsActiveAt(int64_t) {
    return true;
}

// The same test as in OnUpdate, but it answers for a given time without changing the node.
bool ImageNode::HiddenAt(int64_t pts) const {
    return !InInclusiveTimeRange(GetStart(), GetDuration(), pts);
}

}  // namespace tolm
