/*
 * Turns the node's source texture into a BGRA frame for the sink. OnDraw first rules out frames
 * that need no drawing, then settles the output size, picks a target, draws into it and passes the
 * resulting frame to HandOver. The pooled buffer is the first choice, with the fallback used when
 * it cannot be created or bound; that choice also decides the shader pass and how the frame is
 * obtained. Targets and passes are kept between frames, so their set-up is not repeated for each
 * one.
 */
#include "renderer/nodes/PixelBufferOutputNode.h"

#include "renderer/engine/Engine.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/engine/PixelFrameBuffer.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/Texture2D.h"

namespace tolm {

namespace {

// Passed to both OutputFrame and readVideoFrame, so the sink gets the same format whichever target
// was drawn.
constexpr uint32_t kFormatBgra = 6;

// Flips v: GL's first row (the bottom) holds the picture's top row, so the buffer's memory is
// top row first.
const char* VertexSource() {
    return "attribute vec4 a_position;\n"
           "attribute vec2 a_texcoord;\n"
           "uniform mat4 u_mvp;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = u_mvp * vec4(a_position.xyz, 1.0);\n"
           "    v_texcoord = vec2(a_texcoord.x, 1.0 - a_texcoord.y);\n"
           "}\n";
}

// With swizzle, a red texel (1, 0, 0, 1) is written as (0, 0, 1, 1), so the red value lands in the
// third channel, where BGRA expects it.
const char* FragmentSource(bool swizzle) {
    return swizzle ? "#ifdef GL_ES\n"
                     "precision mediump float;\n"
                     "#endif\n"
                     "uniform sampler2D TOLM_Tex0;\n"
                     "varying vec2 v_texcoord;\n"
                     "void main()\n"
                     "{\n"
                     "    gl_FragColor = texture2D(TOLM_Tex0, v_texcoord).bgra;\n"
                     "}\n"
                   : effect::MediumCopyFragmentSource();
}

}  // namespace

PixelBufferOutputNode::PixelBufferOutputNode(uint32_t id)
    : OutputNode(id),
      normal_{kProgramFromSource, VertexSource(), FragmentSource(false)},
      swizzled_{kProgramFromSource, VertexSource(), FragmentSource(true)} {}

PixelBufferOutputNode::~PixelBufferOutputNode() = default;

// The targets exist only after a draw has made them; those made later get the engine in OnDraw.
void PixelBufferOutputNode::SetEngine(Engine* engine) {
    OutputNode::SetEngine(engine);
    pass_.SetEngine(engine);
    swizzlePass_.SetEngine(engine);
    if (pooled_) pooled_->setEngine(engine);
    if (fallback_) fallback_->setEngine(engine);
}

bool PixelBufferOutputNode::Setup() {
    return true;
}

// Answers true on every path, also when no frame goes out, so the result does not tell whether the
// sink was served.
bool PixelBufferOutputNode::OnDraw(const Mat4& world) {
    if (!SinkWantsFrame()) return true;
    const int64_t pts = GetPts();
    if (ShouldDropFrame(pts)) {
        TOLM_LOG(kLogDebug)("output drop frame pts %lld", static_cast<long long>(pts));
        return true;
    }
    // Checked before a buffer is taken: a frame without a picture would hand on stale pixels.
    Ref<Texture> source = SourceTexture();
    if (!source) {
        TOLM_LOG(kLogWarning)("PixelBufferOutputNode target node texture is invalid!!");
        return true;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    const TextureSize sourceSize = source->GetSize();
    if (!FrameSize(sourceSize.width, sourceSize.height, &width, &height)) {
        TOLM_LOG(kLogWarning)
        ("PixelBufferOutputNode id %u: no output size, frame skipped", GetId());
        return true;
    }
    // Both targets share one size, so they are dropped together: a fallback left at the old size
    // would be reused below, where only a missing one is created anew.
    if (BufferOutdated(pooled_.get(), width, height)) {
        pooled_.reset();
        fallback_.reset();
    }
    Engine* engine = BoundEngine();
    // A failed creation leaves pooled_ null, so the next frame that gets this far tries again.
    if (!pooled_) {
        pooled_ = PixelFrameBuffer::CreateDefault(int32_t(width), int32_t(height), 0);
        if (pooled_) pooled_->setEngine(engine);
    }

    FrameBuffer* target = nullptr;
    if (pooled_) {
        pooled_->setPts(pts);
        if (pooled_->bind()) target = pooled_.get();
    }
    if (!target) {
        TOLM_LOG(kLogWarning)
        ("PixelBufferOutputNode fbo apply failed pts %lld", static_cast<long long>(pts));
        // Same size as configured, so the frames keep their geometry.
        if (!fallback_) {
            fallback_ = FrameBuffer::create(int32_t(width), int32_t(height), TextureOptions{});
            if (!fallback_) {
                TOLM_LOG(kLogError)
                ("PixelBufferOutputNode id %u: no fallback of %ux%u", GetId(), width, height);
                return true;
            }
            fallback_->setEngine(engine);
        }
        fallback_->bind();
        fallback_->setPts(pts);
        target = fallback_.get();
    }
    // target is not null by now, so when no fallback exists this comparison is false and the
    // pooled path is taken.
    const bool swizzle = target == fallback_.get();
    ShaderPass& pass = swizzle ? swizzlePass_ : pass_;
    // Each pass gets its shader on first use and keeps it; a pass still without a program is given
    // it again on the next draw.
    if (!pass.GetProgram()) pass.SetShader(swizzle ? swizzled_ : normal_);

    // The viewport covers the whole target for this draw only; the pop must match the push, so
    // both depend on the same engine check.
    if (engine) engine->PushViewport(GLViewportRect{0, 0, int32_t(width), int32_t(height)}, false);
    DrawTexture(pass, source, world, width, height, true, swizzle);
    if (engine) engine->PopViewport(1);
    target->unbind();

    // The pooled buffer goes out as it is; the fallback's pixels are read back (BGRA by the swap).
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> frame =
        swizzle ? fallback_->readVideoFrame(kFormatBgra) : pooled_->OutputFrame(kFormatBgra);
    if (!frame) {
        TOLM_LOG(kLogError)
        ("PixelBufferOutputNode id %u: no frame at pts %lld", GetId(), static_cast<long long>(pts));
        return true;
    }
    HandOver(zerivo::nerbo::ToShared(std::move(frame)), "PixelBufferOutputNode");
    return true;
}

}  // namespace tolm
