/*
 * Paints the backdrop of a target: a clear to the option's colour, then an optional image quad
 * blended on top. Setup turns the option's pixels into image_, derives the quad from the window
 * and image sizes and writes it to vertexBuffer_. OnDraw acquires the texture when first needed
 * and draws. A null image_ is the shared sign for colour only: failed steps clear it and later
 * steps then stop early.
 */
#include "renderer/nodes/BackgroundNode.h"

#include <GLES2/gl2.h>

#include <cstddef>
#include <vector>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/options/BackgroundOption.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

constexpr std::array<float, 8> kPositions = {-1, 1, 1, 1, -1, -1, 1, -1};
constexpr std::array<float, 8> kTexcoords = {0, 0, 1, 0, 0, 1, 1, 1};

struct BackgroundVertex {
    float x, y, z, u, v;
};
constexpr uint32_t kQuadBytes = sizeof(BackgroundVertex) * 4;

}  // namespace

BackgroundNode::BackgroundNode(uint32_t id)
    : RenderNode(id),
      positions_(kPositions),
      texcoords_(kTexcoords),
      program_{kProgramFromSource, TextureNode::VertexSource(), TextureNode::FragmentSource()} {
    SetName("BackgroundNode");
}

BackgroundNode::~BackgroundNode() = default;

void BackgroundNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

void BackgroundNode::setOption(
    const std::shared_ptr<const zerivo::nerbo::BackgroundOption>& option) {
    option_ = option;
}

bool BackgroundNode::Setup() {
    // The order matters: layout needs image_, and updateVertexData copies the arrays layout has
    // just written.
    loadImage();
    layout();
    updateVertexData();
    return true;
}

void BackgroundNode::loadImage() {
    if (!option_ || !option_->pixels) return;
    // The first factor is widened so the product is formed in 64 bits: 40000x40000 needs
    // 6400000000 bytes, beyond 32 bits.
    const uint64_t need = uint64_t(option_->imageWidth) * option_->imageHeight * 4u;
    if (need == 0 || option_->pixels->size() < need) {
        TOLM_LOG(kLogError)
        ("BackgroundNode %u: image of %ux%u needs %llu bytes, has %zu; clear colour only", GetId(),
         option_->imageWidth, option_->imageHeight, (unsigned long long)need,
         option_->pixels->size());
        image_ = nullptr;
        texture_ = nullptr;
        return;
    }
    // The pixels are straight RGBA; the draw blends premultiplied colour.
    std::vector<uint8_t> premultiplied(option_->pixels->begin(),
                                       option_->pixels->begin() + ptrdiff_t(need));
    for (size_t i = 0; i < premultiplied.size(); i += 4) {
        const uint32_t a = premultiplied[i + 3];
        if (a == 255) continue;
        for (size_t c = 0; c < 3; ++c) {
            // Adding 127 rounds to nearest: 201 at alpha 128 gives 25855 / 255 = 101, where plain
            // truncation gives 100.
            premultiplied[i + c] = uint8_t((premultiplied[i + c] * a + 127) / 255);
        }
    }
    Ref<Image> image = Image::Create(BoundEngine());
    if (!image->InitWithRawData(premultiplied.data(), need, option_->imageWidth,
                                option_->imageHeight, true)) {
        TOLM_LOG(kLogError)("BackgroundNode %u: image not loaded", GetId());
        image_ = nullptr;
        texture_ = nullptr;
        return;
    }
    image_ = image;
    // Drops the texture of the previous image, so the next draw acquires one for the new image.
    texture_ = nullptr;
}

void BackgroundNode::layout() {
    if (!image_ || !option_) return;
    // Starts from the full quad again, because the fit below moves positions_ with += and -=, and
    // repeated set-ups would otherwise add up.
    positions_ = kPositions;
    texcoords_ = kTexcoords;
    Engine* engine = BoundEngine();
    const float W = engine ? float(engine->GetWindowWidth()) : 0.0f;
    const float H = engine ? float(engine->GetWindowHeight()) : 0.0f;
    const float iw = float(option_->imageWidth);
    const float ih = float(option_->imageHeight);
    if (W <= 0 || H <= 0 || iw <= 0 || ih <= 0) {
        TOLM_LOG(kLogError)
        ("BackgroundNode %u: window %gx%g or image %gx%g is empty", GetId(), W, H, iw, ih);
        image_ = nullptr;
        texture_ = nullptr;
        return;
    }
    const float hr = ih / H;
    const float wr = iw / W;
    if (option_->displayMode == 0) {
        if (hr > wr) {
            // Crops top and bottom, as the image is taller in proportion than the window. A
            // 1000x1000 image on 1920x1080 shows 0.5625 of its height, so t = 0.21875 and v runs
            // from 0.21875 to 0.78125.
            const float t = (1 - iw * H / W / ih) * 0.5f;
            texcoords_[1] = texcoords_[3] = t;
            texcoords_[5] = texcoords_[7] = 1 - t;
        } else {
            const float t = (1 - ih * W / H / iw) * 0.5f;
            texcoords_[0] = texcoords_[4] = t;
            texcoords_[2] = texcoords_[6] = 1 - t;
        }
    } else if (option_->displayMode == 1) {
        if (hr > wr) {
            // Moves the left and right edges inwards by d: 1000x1000 in 1920x1080 gives d = 0.4375
            // and x from -0.5625 to 0.5625.
            const float d = 1 - iw * H / ih / W;
            positions_[0] += d;
            positions_[4] += d;
            positions_[2] -= d;
            positions_[6] -= d;
        } else {
            const float d = 1 - ih * W / iw / H;
            positions_[1] -= d;
            positions_[3] -= d;
            positions_[5] += d;
            positions_[7] += d;
        }
    }
}

void BackgroundNode::updateVertexData() {
    if (!image_) return;
    BackgroundVertex quad[4];
    for (int i = 0; i < 4; ++i) {
        quad[i] = BackgroundVertex{positions_[2 * i], positions_[2 * i + 1], 0.0f,
                                   texcoords_[2 * i], texcoords_[2 * i + 1]};
    }
    // The quad size is fixed, so a later set-up can refill the existing buffer.
    if (vertexBuffer_) {
        vertexBuffer_->Upload(quad, kQuadBytes, 0);
        return;
    }
    GLDevice* device = BoundDevice();
    if (!device) {
        TOLM_LOG(kLogError)("BackgroundNode %u: no device for the quad", GetId());
        return;
    }
    vertexBuffer_ = device->CreateVertexBuffer(BufferDesc{0, kQuadBytes}, quad);
}

bool BackgroundNode::OnDraw(const Mat4&) {
    const Color4B color = option_ ? option_->color : Color4B(0, 0, 0, 255);
    TOLM_GL(glClearColor, color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    TOLM_GL(glClear, GL_COLOR_BUFFER_BIT);
    if (!image_ || !vertexBuffer_) return true;
    GLDevice* device = BoundDevice();
    if (!device) return true;
    if (!texture_) {
        texture_ = device->AcquireImageTexture(image_);
        if (!texture_) {
            TOLM_LOG(kLogError)("BackgroundNode %u: no texture for the image", GetId());
            // Forgetting the image stops a failing acquire from being retried and logged at each
            // draw; the next set-up can load it again.
            image_ = nullptr;
            return true;
        }
    }
    if (!pass_.GetProgram()) pass_.SetShader(program_);
    // The source colour already carries its alpha, so it is added unscaled: 101 at alpha 128 over
    // 255 gives 101 + 127 = 228.
    pass_.SetBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    pass_.SetVertexBuffer(vertexBuffer_);
    pass_.ClearTextures();
    pass_.SetTexture(texture_, 0);
    // The positions are already in clip space, so no matrix has to move them.
    const Mat4 identity;
    pass_.ApplyUniform(UniformValue::FromMat4("textureMatrix", identity.m));
    pass_.Draw(identity.m);
    return true;
}

}  // namespace tolm
