#include "renderer/nodes/OutputNode.h"

#include <cmath>

#include "engine/model/VideoFrameOutput.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/RenderTarget.h"

namespace tolm {

namespace {

// Largest interval taken from a rate: beyond it the truncation to 64 bits is not defined.
constexpr double kMaxInterval = 4.0e18;

}  // namespace

OutputNode::OutputNode(uint32_t id) : RenderNode(id) {}

OutputNode::~OutputNode() {
    if (nearestSampler_ != 0) TOLM_GL(glDeleteSamplers, 1, &nearestSampler_);
}

void OutputNode::SetSize(uint32_t width, uint32_t height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    AddFlags(kFlagNewTarget);
}

void OutputNode::SetFps(double fps) {
    const double interval = 1e6 / fps;
    // NaN, infinities, zero and negative rates fail this test as well.
    if (!(interval >= 1.0 && interval < kMaxInterval)) {
        if (fps != 0.0) TOLM_LOG(kLogWarning)("output fps %g gives no interval; pacing off", fps);
        nominalInterval_ = adaptiveInterval_ = 0;
        return;
    }
    nominalInterval_ = adaptiveInterval_ = int64_t(interval);
}

bool OutputNode::ShouldDropFrame(int64_t t) {
    if (nominalInterval_ > 0 && lastKeptTime_ > 0 && t > lastKeptTime_) {
        // t > lastKeptTime_ > 0: the difference cannot overflow.
        const int64_t elapsed = t - lastKeptTime_;
        if (double(adaptiveInterval_) * 0.5 > double(elapsed)) return true;
        int64_t adapted = 0;
        if (__builtin_sub_overflow(adaptiveInterval_, elapsed, &adapted) ||
            __builtin_add_overflow(adapted, nominalInterval_, &adapted) || adapted < 1) {
            adapted = nominalInterval_;
        }
        adaptiveInterval_ = adapted;
    }
    lastKeptTime_ = t;
    return false;
}

void OutputNode::SetHeldPts(int64_t pts) {
    pts_ = pts;
    ptsHeld_ = 1;
}

void OutputNode::OnUpdate(int64_t pts) {
    if (!ptsHeld_) pts_ = pts;
}

void OutputNode::SetTexture(const Ref<Texture>& texture) {
    if (texture.get() == texture_.get()) return;
    texture_ = texture;
}

Ref<Texture> OutputNode::SourceTexture() const {
    if (texture_) return texture_;
    const std::vector<Input>& inputs = GetInputs();
    if (inputs.empty() || !inputs.front().target) return nullptr;
    return inputs.front().target->GetTexture();
}

bool OutputNode::FrameSize(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t* width,
                           uint32_t* height) const {
    *width = width_;
    *height = height_;
    if (*width == 0 || *height == 0) {
        // Half a size means none: the picture keeps its own.
        *width = sourceWidth;
        *height = sourceHeight;
    }
    if (*width == 0 || *height == 0) return false;
    GLint limit = 0;
    TOLM_GL(glGetIntegerv, GL_MAX_TEXTURE_SIZE, &limit);
    if (limit > 0 && (*width > uint32_t(limit) || *height > uint32_t(limit))) {
        TOLM_LOG(kLogError)
        ("output node id %u: no target of %ux%u can be made (limit %d)", GetId(), *width, *height,
         int(limit));
        return false;
    }
    return true;
}

bool OutputNode::SinkWantsFrame() const {
    return sink_ && sink_->HasOutput();
}

bool OutputNode::HandOver(const std::shared_ptr<zerivo::nerbo::VideoFrame>& frame,
                          const char* who) {
    if (sink_->Output(frame)) return true;
    TOLM_LOG(kLogWarning)
    ("%s id %u: sink refused the frame of pts %lld", who, GetId(),
     static_cast<long long>(frame->pts));
    return false;
}

bool OutputNode::CoversTarget(const Mat4& world) {
    const float* m = world.m;
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14}) {
        if (m[i] != 0.0f) return false;
    }
    return std::fabs(m[0]) == 1.0f && std::fabs(m[5]) == 1.0f && m[15] == 1.0f;
}

void OutputNode::DrawTexture(ShaderPass& pass, const Ref<Texture>& texture, const Mat4& world,
                             uint32_t width, uint32_t height) {
    pass.ClearTextures();
    pass.SetTexture(texture, 0);
    const TextureSize size = texture->GetSize();
    // A 1:1 copy samples texel centres exactly: nearest gives the same picture for less work.
    // A sampler object leaves the texture's own parameters alone (it may be shared).
    const bool oneToOne = size.width == width && size.height == height && CoversTarget(world);
    if (oneToOne && nearestSampler_ == 0) {
        TOLM_GL(glGenSamplers, 1, &nearestSampler_);
        TOLM_GL(glSamplerParameteri, nearestSampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        TOLM_GL(glSamplerParameteri, nearestSampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        TOLM_GL(glSamplerParameteri, nearestSampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        TOLM_GL(glSamplerParameteri, nearestSampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    if (oneToOne) TOLM_GL(glBindSampler, 0, nearestSampler_);
    pass.Draw(world.m);
    if (oneToOne) TOLM_GL(glBindSampler, 0, 0);
}

}  // namespace tolm
