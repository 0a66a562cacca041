/*
 * Turns the node's picture into a CPU video frame, once per Draw that gets past the early checks.
 * Draw fixes the output size and resets the per-frame fields, and OnDraw, run from inside the base
 * class's Draw, reports back through those fields: either a texture to read directly or a picture
 * rendered into the frame buffer. Draw then fills rgba_ by one of these routes, converts it into a
 * pooled frame and hands it over. The fields mean something only between their reset and the end
 * of the same Draw.
 */
#include "renderer/nodes/RawDataOutputNode.h"

#include <libyuv.h>

#include "renderer/engine/Engine.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/RawDataOutputNodeChroma.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/Texture2D.h"

namespace tolm {

namespace {

using zerivo::nerbo::VideoFrame;

VideoFrame::Strides StridesOf(uint32_t format, uint32_t width) {
    const uint32_t half = (width + 1) / 2;
    // Chroma is half the width rounded up, so an odd last column keeps its sample. Width 5 gives
    // half = 3: strides 5 and 6 for NV12, whose chroma row holds two-byte pairs, and 5, 3, 3 for
    // I420.
    if (format == RawDataOutputNode::kFormatNV12) return {width, half * 2, 0, 0};
    return {width, half, half, 0};
}

}  // namespace

RawDataOutputNode::RawDataOutputNode(uint32_t id)
    : OutputNode(id),
      program_{kProgramFromSource, effect::MvpVertexSource(), effect::MediumCopyFragmentSource()} {}

RawDataOutputNode::~RawDataOutputNode() {
    // The name stays 0 until ReadTexture first runs, so a node that never read a texture directly
    // has nothing to delete here.
    if (readFramebuffer_ != 0) TOLM_GL(glDeleteFramebuffers, 1, &readFramebuffer_);
}

void RawDataOutputNode::SetEngine(Engine* engine) {
    OutputNode::SetEngine(engine);
    pass_.SetEngine(engine);
    // A frame buffer that already exists is moved to the new engine; one made later gets its
    // engine in EnsureFrameBuffer.
    if (frameBuffer_) frameBuffer_->setEngine(engine);
}

bool RawDataOutputNode::Setup() {
    return true;
}

bool RawDataOutputNode::EnsureFrameBuffer(uint32_t width, uint32_t height) {
    // The outdated buffer goes before a new one is made, so a failed creation leaves none and the
    // next call tries again.
    if (BufferOutdated(frameBuffer_.get(), width, height)) frameBuffer_.reset();
    if (frameBuffer_) return true;
    frameBuffer_ = FrameBuffer::create(int32_t(width), int32_t(height), TextureOptions{});
    if (!frameBuffer_) {
        TOLM_LOG(kLogError)
        ("RawDataOutputNode id %u: no frame buffer of %ux%u", GetId(), width, height);
        return false;
    }
    frameBuffer_->setEngine(BoundEngine());
    return true;
}

void RawDataOutputNode::Draw(const Mat4& parent) {
    if (GetVisible() == 0 || !SinkWantsFrame()) return;
    // Tested before anything is drawn, and it lets the conversion below treat every format other
    // than NV12 as I420.
    if (pixelFormat_ != kFormatI420 && pixelFormat_ != kFormatNV12) {
        TOLM_LOG(kLogError)("pixel format %d not supported now", int(pixelFormat_));
        return;
    }
    // Pacing is settled before the inputs are drawn, so a dropped frame costs no rendering.
    if (ShouldDropFrame(GetPts())) {
        TOLM_LOG(kLogDebug)("output drop frame pts %lld", static_cast<long long>(GetPts()));
        return;
    }
    // The size of the picture to come: the explicit texture's, else the first input target's
    // (whose texture is made at its first draw, with the target's size).
    TextureSize sourceSize;
    if (Ref<Texture> source = SourceTexture()) {
        sourceSize = source->GetSize();
    } else if (!GetInputs().empty() && GetInputs().front().target) {
        sourceSize.width = GetInputs().front().target->GetWidth();
        sourceSize.height = GetInputs().front().target->GetHeight();
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (!FrameSize(sourceSize.width, sourceSize.height, &width, &height)) {
        TOLM_LOG(kLogWarning)("RawDataOutputNode id %u: no output size, frame skipped", GetId());
        return;
    }
    // Stored before the base class draws, because OnDraw compares the source with this size and
    // makes the frame buffer from it.
    frameWidth_ = width;
    frameHeight_ = height;
    // Values left from the previous frame would be wrong if OnDraw is not reached: Draw would
    // unbind a buffer it had not bound, or send an old picture.
    drewSomething_ = bound_ = targetFailed_ = unchangedInput_ = false;
    // Inputs into their own targets, then OnDraw (the picture, into the frame buffer it binds)
    // and the children, under parent x transform.
    OutputNode::Draw(parent);
    // OnDraw leaves the buffer bound so that drawing after it lands in the same picture; the
    // unbind has to wait until the whole base Draw has returned.
    if (bound_) frameBuffer_->unbind();
    bound_ = false;
    // The local keeps the source alive until this call ends, while the member is emptied at once,
    // so no return below leaves the texture referenced by the node.
    const Ref<Texture> direct = std::move(directSource_);
    directSource_ = nullptr;
    if (targetFailed_) return;
    if (!drewSomething_) {
        TOLM_LOG(kLogWarning)
        ("RawDataOutputNode id %u: no texture to draw, frame skipped", GetId());
        return;
    }

    // Four bytes per pixel without row padding, as the conversion's stride of width * 4 expects.
    // Frames of an unchanged size reuse the storage.
    rgba_.resize(size_t(width) * height * 4);
    bool read = false;
    if (direct) {
        read = ReadTexture(*direct, width, height);
        if (!read) {
            // Not every texture can be attached for reading (external images): from now on it
            // is drawn first, this frame too.
            TOLM_LOG(kLogWarning)
            ("RawDataOutputNode id %u: texture %u read by drawing it", GetId(), direct->GetName());
            readDirect_ = false;
            // On the direct route OnDraw returned before making a frame buffer, so there may be
            // none yet. No clear is needed here, as that route is taken only for a source that
            // passed CoversTarget.
            if (!EnsureFrameBuffer(width, height)) return;
            if (!pass_.GetProgram()) pass_.SetShader(program_);
            frameBuffer_->setPts(GetPts());
            frameBuffer_->bind();
            DrawTexture(pass_, direct, directWorld_, width, height, false, false);
            frameBuffer_->unbind();
        }
    }
    // frameBuffer_ exists whenever this runs: without a direct texture OnDraw has made it, and
    // after a failed direct read the block above has.
    if (!read) read = frameBuffer_->readPixels(rgba_.data());
    if (!read) {
        TOLM_LOG(kLogError)("RawDataOutputNode id %u: read-back failed, frame skipped", GetId());
        return;
    }
    std::shared_ptr<VideoFrame> frame = TakeFrame(width, height);
    if (!frame) return;
    frame->pts = GetPts();
    // A node that has only read textures directly has no frame buffer to ask, hence the constant.
    frame->duration = frameBuffer_ ? frameBuffer_->getFrameDuration() : FrameBuffer::kFrameDuration;
    const VideoFrame::Strides& s = frame->strides;
    // GL rows come bottom first: the negative height turns the planes top first.
    if (pixelFormat_ == kFormatNV12) {
        // libyuv names pixel formats by little-endian word, so its ABGR is the R, G, B, A byte
        // order that a GL_RGBA read delivers.
        libyuv::ABGRToNV12(rgba_.data(), int(width) * 4, frame->PlaneData(0), int(s[0]),
                           frame->PlaneData(1), int(s[1]), int(width), -int(height));
    } else {
        libyuv::ABGRToI420(rgba_.data(), int(width) * 4, frame->PlaneData(0), int(s[0]),
                           frame->PlaneData(1), int(s[1]), frame->PlaneData(2), int(s[2]),
                           int(width), -int(height));
    }
    // Both conditions matter: sharpening is right only for chroma that was interpolated on loading
    // and then reached the frame unscaled with nothing drawn over it.
    if (unchangedInput_ && InputHasUpsampledChroma(width, height)) {
        const uint32_t cw = (width + 1) / 2;
        const uint32_t ch = (height + 1) / 2;
        if (pixelFormat_ == kFormatNV12) {
            // U and V share plane 1 as byte pairs, so each is handled as its own plane: start
            // offset c, step 2.
            for (uint32_t c = 0; c < 2; ++c) {
                rawchroma::UndoBilinearChroma(frame->PlaneData(1) + c, s[1], cw, ch, 2,
                                              &chromaScratch_);
            }
        } else {
            for (uint32_t p = 1; p <= 2; ++p) {
                rawchroma::UndoBilinearChroma(frame->PlaneData(p), s[p], cw, ch, 1,
                                              &chromaScratch_);
            }
        }
    }
    HandOver(frame, "RawDataOutputNode");
}

bool RawDataOutputNode::OnDraw(const Mat4& world) {
    Ref<Texture> source = SourceTexture();
    const bool covered = source && CoversTarget(world);
    const bool ownDrawing = !GetChildren().empty() || GetRenderTree();
    // An explicit texture rules this out because the chroma question is later put to the first
    // input, which must be where the picture came from. Scale terms of exactly 1 exclude a
    // stretched or mirrored picture.
    unchangedInput_ = covered && !ownDrawing && !GetTexture() && world.m[0] == 1.0f &&
                      world.m[5] == 1.0f && source->GetSize().width == frameWidth_ &&
                      source->GetSize().height == frameHeight_;
    // An explicit texture is allowed here, unlike above. The target must be GL_TEXTURE_2D since
    // ReadTexture attaches it as such.
    if (readDirect_ && covered && !ownDrawing && world.m[0] == 1.0f && world.m[5] == 1.0f &&
        source->GetTarget() == GL_TEXTURE_2D && source->GetSize().width == frameWidth_ &&
        source->GetSize().height == frameHeight_) {
        // A copy would change nothing: the frame is read from the source itself.
        directSource_ = source;
        // Kept for Draw, which needs the matrix if the direct read fails and the texture has to be
        // drawn after all.
        directWorld_ = world;
        drewSomething_ = true;
        return true;
    }
    if (!EnsureFrameBuffer(frameWidth_, frameHeight_)) {
        // The base Draw returns nothing, so this field is how Draw learns of the failure.
        targetFailed_ = true;
        return false;
    }
    frameBuffer_->setPts(GetPts());
    frameBuffer_->bind();
    bound_ = true;
    // Whatever the draws below leave uncovered must not show an earlier frame.
    if (!covered && !(!source && FirstChildFillsFrame(world))) {
        TOLM_GL(glClearColor, 0.0f, 0.0f, 0.0f, 0.0f);
        TOLM_GL(glClear, GL_COLOR_BUFFER_BIT);
    }
    if (source) {
        if (!pass_.GetProgram()) pass_.SetShader(program_);
        DrawTexture(pass_, source, world, frameWidth_, frameHeight_, false, false);
        drewSomething_ = true;
    }
    if (ownDrawing) {
        drewSomething_ = true;
        return QVNNode::OnDraw(world);
    }
    return true;
}

bool RawDataOutputNode::FirstChildFillsFrame(const Mat4& world) {
    // Every doubtful case answers false, which costs no more than a clear.
    if (GetChildren().empty() || GetRenderTree() || !world.IsIdentity()) return false;
    // The child's promise is about a target of the window's size.
    const Engine* engine = BoundEngine();
    if (!engine || engine->GetWindowWidth() != frameWidth_ ||
        engine->GetWindowHeight() != frameHeight_) {
        return false;
    }
    auto* child = ::tolm::RTTI_Cast<RenderNode>(GetChildren().front());
    return child && child->FillsInputTarget();
}

bool RawDataOutputNode::ReadTexture(const Texture& texture, uint32_t width, uint32_t height) {
    // Made at the first direct read and then kept for the life of the node.
    if (readFramebuffer_ == 0) TOLM_GL(glGenFramebuffers, 1, &readFramebuffer_);
    GLint previous = 0;
    GLint alignment = 4;
    TOLM_GL(glGetIntegerv, GL_READ_FRAMEBUFFER_BINDING, &previous);
    // Width 3 makes rows of 12 bytes. An alignment of 8 would start the next row at byte 16 and
    // run past the end of rgba_, while 1, 2 and 4 all give 12.
    TOLM_GL(glGetIntegerv, GL_PACK_ALIGNMENT, &alignment);
    // Binding only the read side leaves the draw framebuffer as it was; the previous read binding
    // is put back at the end, on failure too.
    TOLM_GL(glBindFramebuffer, GL_READ_FRAMEBUFFER, readFramebuffer_);
    TOLM_GL(glFramebufferTexture2D, GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
            texture.GetName(), 0);
    const GLenum status = TOLM_GL(glCheckFramebufferStatus, GL_READ_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        // Rows of RGBA pixels are whole words: an alignment above 4 would pad odd widths.
        if (alignment > 4) TOLM_GL(glPixelStorei, GL_PACK_ALIGNMENT, 4);
        TOLM_GL(glReadPixels, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE,
                rgba_.data());
        if (alignment > 4) TOLM_GL(glPixelStorei, GL_PACK_ALIGNMENT, alignment);
    } else {
        TOLM_LOG(kLogError)
        ("RawDataOutputNode id %u: texture %u not readable: 0x%x", GetId(), texture.GetName(),
         status);
    }
    // Detached, so the texture is not kept attached between frames.
    TOLM_GL(glFramebufferTexture2D, GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    TOLM_GL(glBindFramebuffer, GL_READ_FRAMEBUFFER, GLuint(previous));
    return status == GL_FRAMEBUFFER_COMPLETE;
}

bool RawDataOutputNode::InputHasUpsampledChroma(uint32_t width, uint32_t height) const {
    const std::vector<Input>& inputs = GetInputs();
    // An input without a node, or one that is not a loadable node, answers false and its chroma
    // stays as converted.
    if (inputs.empty() || !inputs.front().node) return false;
    const auto* loadable = ::tolm::RTTI_Cast<LoadableNode>(inputs.front().node);
    return loadable && loadable->drewUpsampledChromaInAnyTurn(width, height);
}

std::shared_ptr<VideoFrame> RawDataOutputNode::TakeFrame(uint32_t width, uint32_t height) {
    std::shared_ptr<VideoFrame>* free = nullptr;
    for (std::shared_ptr<VideoFrame>& frame : frames_) {
        // Nobody else holds it, neither as a shared pointer nor by its own count.
        if (frame.use_count() != 1 || frame->RefCount() != 1) continue;
        if (frame->width == width && frame->height == height && frame->format == pixelFormat_) {
            return frame;
        }
        // Free but of another size or format: remembered as the place for the new frame, so after
        // a size change old frames are replaced one by one instead of filling the pool.
        free = &frame;
    }
    // The BT.601 video range tags match what the libyuv conversions in Draw produce.
    std::shared_ptr<VideoFrame> made =
        zerivo::nerbo::ToShared(zerivo::nerbo::MakeRefPtr<VideoFrame>(
            width, height, StridesOf(pixelFormat_, width), pixelFormat_, 0, 0, 0,
            uint32_t(zerivo::nerbo::kColorSpaceBT601), uint32_t(zerivo::nerbo::kColorRangeVideo)));
    // Tested before the pool is touched, so a failed allocation replaces no pooled frame.
    if (made->CheckPlanes() != zerivo::nerbo::FramePlaneStatus::kOk) {
        TOLM_LOG(kLogError)
        ("RawDataOutputNode id %u: no frame of %ux%u format %u", GetId(), width, height,
         pixelFormat_);
        return nullptr;
    }
    if (free) {
        *free = made;
    } else if (frames_.size() < kFramePoolSize) {
        frames_.push_back(made);
    }
    return made;
}

}  // namespace tolm
