/*
 * Turns a repeating key track into the alpha and model matrix of one textured quad. OnUpdate finds
 * the two keys around the current time, stores the interpolated values, rebuilds the matrix and
 * marks the node active. OnDraw and the two queries for the parent then read that state, so they
 * reflect the last update. A rejected update only switches the node off and leaves the earlier
 * values in place.
 */
#include "renderer/nodes/AlphaTrackNode.h"

#include <GLES2/gl2.h>

#include <cmath>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

using zerivo::nerbo::AlphaTrackKey;

float Lerp(float a, float b, float f) {
    return a + (b - a) * f;
}

// The key's position in normalised device coordinates.
Vec3 DevicePosition(const AlphaTrackKey& key, float z) {
    // Maps reference pixels to -1..1 and turns y over, as key y grows downwards. With a 1080 x
    // 1920 reference, x 270 gives 2 * 270 / 1080 - 1 = -0.5 and y 480 gives 1 - 0.5 = 0.5.
    return Vec3(2.0f * key.x / key.referenceWidth - 1.0f, 1.0f - 2.0f * key.y / key.referenceHeight,
                z);
}

// DevicePosition divides by both sizes, so this must hold before it is called.
bool HasReferenceSize(const AlphaTrackKey& key) {
    return std::isfinite(key.referenceWidth) && std::isfinite(key.referenceHeight) &&
           key.referenceWidth > 0.0f && key.referenceHeight > 0.0f;
}

}  // namespace

const char* AlphaTrackNode::FragmentSource() {
    return "#ifdef GL_ES\n"
           "precision mediump float;\n"
           "#endif\n"
           "uniform sampler2D TOLM_Tex0;\n"
           "uniform float u_alpha;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 colour = texture2D(TOLM_Tex0, v_texcoord);\n"
           "    gl_FragColor = vec4(colour.rgb, colour.a * u_alpha);\n"
           "}\n";
}

AlphaTrackNode::AlphaTrackNode(uint32_t id)
    : RenderNode(id), program_{kProgramFromSource, TextureNode::VertexSource(), FragmentSource()} {}

AlphaTrackNode::~AlphaTrackNode() = default;

void AlphaTrackNode::SetTrack(std::weak_ptr<const Track> track, int64_t period) {
    // Stored even when the period is bad; OnUpdate tests the period again.
    track_ = std::move(track);
    period_ = period;
    if (period <= 0) {
        TOLM_LOG(kLogWarning)
        ("alpha track node id %u: period %lld us, the node stays inactive", GetId(),
         static_cast<long long>(period));
    }
}

void AlphaTrackNode::SetTexture(const Ref<Texture>& texture) {
    texture_ = texture;
}

void AlphaTrackNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    // The pass keeps its own engine pointer and needs the same one as the node.
    pass_.SetEngine(engine);
}

void AlphaTrackNode::SetActive(bool active) {
    active_ = active ? 1 : 0;
}

void AlphaTrackNode::OnUpdate(int64_t pts) {
    RenderNode::OnUpdate(pts);
    // The lock keeps the track alive while the iterators and key references below point into it.
    const std::shared_ptr<const Track> track = track_.lock();
    // A period of 0 or below would divide by zero (or overflow at INT64_MIN % -1).
    if (!track || track->empty() || period_ <= 0) {
        SetActive(false);
        return;
    }
    // With a period of 1000000, pts 2300000 gives 300000. A negative pts gives a zero or negative
    // t.
    const int64_t t = pts % period_;
    // Excluding the first key guarantees a previous key for std::prev, and including the last
    // keeps lower_bound off the end. A track with a single key therefore never becomes active.
    if (t <= track->begin()->first || t > track->rbegin()->first) {
        SetActive(false);
        return;
    }
    const auto next = track->lower_bound(t);  // after begin and not at end: t is inside
    const auto prev = std::prev(next);
    const AlphaTrackKey& a = prev->second;
    const AlphaTrackKey& b = next->second;
    // Both keys are checked before any drawing value is written, so a bad key cannot leave a
    // half-updated state.
    if (!HasReferenceSize(a) || !HasReferenceSize(b)) {
        if (!badKeyLogged_) {
            TOLM_LOG(kLogWarning)
            ("alpha track node id %u: key at %lld us or %lld us has no reference size", GetId(),
             static_cast<long long>(prev->first), static_cast<long long>(next->first));
            badKeyLogged_ = true;
        }
        SetActive(false);
        return;
    }
    badKeyLogged_ = false;
    // Differences of ordered times, exact as unsigned even when they pass the signed range.
    const double span = double(uint64_t(next->first) - uint64_t(prev->first));
    // Lies above 0 and up to 1. Keys at 0 and 400000 with t 100000 give 0.25; a t exactly on a key
    // makes that key next, and f is 1.
    const float f = float(double(uint64_t(t) - uint64_t(prev->first)) / span);

    // Alpha 0.2 and 1.0 with f 0.25 give 0.4.
    alpha_ = a.alpha == b.alpha ? a.alpha : Lerp(a.alpha, b.alpha, f);
    rotationAngle_ = a.rotation == b.rotation ? a.rotation : Lerp(a.rotation, b.rotation, f);
    if (!rotationAxis_) rotationAxis_ = Vec3(0, 0, 1);
    // The centre comes from the earlier key and is not interpolated, so it steps when t passes a
    // key.
    rotationCentre_ = Vec3(a.centreX, a.centreY, 1.0f);
    // A resting pair gets z 1, a moving pair z 0.
    if (a.x == b.x && a.y == b.y) {
        position_ = DevicePosition(a, 1.0f);
    } else {
        const Vec3 from = DevicePosition(a, 0.0f);
        const Vec3 to = DevicePosition(b, 0.0f);
        position_ = Vec3(Lerp(from.x, to.x, f), Lerp(from.y, to.y, f), 0.0f);
    }
    if (a.scaleX == b.scaleX && a.scaleY == b.scaleY) {
        scale_ = Vec3(a.scaleX, a.scaleY, 1.0f);
    } else {
        scale_ = Vec3(Lerp(a.scaleX, b.scaleX, f), Lerp(a.scaleY, b.scaleY, f), 1.0f);
    }
    // Must follow the assignments above, as the matrix is built from these members.
    UpdateModelMatrix();
    SetActive(true);
}

void AlphaTrackNode::UpdateModelMatrix() {
    // Starts afresh each time, so no transform builds up from update to update.
    Mat4::CreateOrthographic(-1, 1, -1, 1, -1, 1, &modelMatrix_);
    modelMatrix_.Translate(position_.x + positionOffset_.x, position_.y + positionOffset_.y,
                           position_.z + positionOffset_.z);
    if (rotationAxis_ && rotationAngle_ != 0.0f) {
        Engine* engine = BoundEngine();
        const uint32_t width = engine ? engine->GetWindowWidth() : 0;
        const uint32_t height = engine ? engine->GetWindowHeight() : 0;
        // Without a window size the rotation is taken without aspect correction.
        const float aspect = width && height ? float(height) / float(width) : 1.0f;
        // Rotation needs equal units on both axes, so x is scaled by height / width around it and
        // scaled back afterwards. A 1920 x 1080 window gives 0.5625. The two translations put the
        // turning point at rotationCentre_.
        modelMatrix_.Scale(aspect, 1, 1);
        modelMatrix_.Translate(rotationCentre_.x, rotationCentre_.y, rotationCentre_.z);
        modelMatrix_.Rotate(*rotationAxis_, rotationAngle_);
        modelMatrix_.Translate(-rotationCentre_.x, -rotationCentre_.y, -rotationCentre_.z);
        modelMatrix_.Scale(1.0f / aspect, 1, 1);
    }
    modelMatrix_.Scale(baseScale_.x * scale_.x, baseScale_.y * scale_.y, baseScale_.z * scale_.z);
}

Ref<Texture> AlphaTrackNode::CurrentTexture() const {
    if (texture_) return texture_;
    const std::vector<Input>& inputs = GetInputs();
    if (inputs.empty() || !inputs.front().target) return nullptr;
    return inputs.front().target->GetTexture();
}

bool AlphaTrackNode::DrawsQuad() const {
    return GetVisible() != 0 && active_ && HasFlags(kNodeFlagReady) &&
           !HasFlags(kNodeFlagNeedsSetup) && pass_.GetProgram();
}

Ref<Texture> AlphaTrackNode::DirectTexture(uint32_t width, uint32_t height) {
    // Any other alpha would change the texture's alpha in the draw, so the texture could not stand
    // in for the output.
    if (!DrawsQuad() || alpha_ != 1.0f || !texture_) return nullptr;
    if (!GetInputs().empty() || !GetChildren().empty()) return nullptr;
    if (!TextureNode::QuadCoversTarget(modelMatrix_, true)) return nullptr;
    // A copy into the RGBA8888 target changes nothing only for the same format and size.
    const Ref<TextureDescriptor>& descriptor = texture_->GetDescriptor();
    if (!descriptor || descriptor->format != kTextureFormatRGBA8888 || !texture_->IsValid() ||
        texture_->GetTarget() != GL_TEXTURE_2D || texture_->IsPixelBufferTexture()) {
        return nullptr;
    }
    const TextureSize size = texture_->GetSize();
    if (size.width != width || size.height != height) return nullptr;
    return texture_;
}

// Alpha does not matter here: with GL_ONE, GL_ZERO the quad overwrites every pixel it covers,
// whatever was there before.
bool AlphaTrackNode::FillsInputTarget() {
    return DrawsQuad() && CurrentTexture() && TextureNode::QuadCoversTarget(modelMatrix_, false);
}

bool AlphaTrackNode::OnDraw(const Mat4& /*world*/) {
    // Having nothing to draw counts as success, while an active node without a texture reports
    // failure.
    if (!active_) return true;
    const Ref<Texture> texture = CurrentTexture();
    if (!texture) return false;
    pass_.SetShader(program_);
    pass_.SetBlendFunc(GL_ONE, GL_ZERO);
    // Drops textures left from the previous draw, so the pass holds no reference to a replaced
    // one.
    pass_.ClearTextures();
    pass_.SetTexture(texture, 0);
    const Mat4 identity;
    pass_.ApplyUniform(UniformValue::FromMat4("textureMatrix", identity.m));
    pass_.ApplyUniform(UniformValue::FromFloat("u_alpha", alpha_));
    pass_.Draw(modelMatrix_.m);
    return true;
}

}  // namespace tolm
