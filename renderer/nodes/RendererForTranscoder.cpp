/*
 * Draws video frames one at a time through a TranscodeNode into an off-screen target and, when a
 * listener wants output, hands it the picture as a new frame. Init must succeed before Render; it
 * takes the thread's engine or has one made, and Release gives everything up again. The setters
 * mostly record values and raise dirty flags, which the next Render acts on by remaking the target
 * or logging a refused crop again. Render checks the frame, settles the size, loads the frame into
 * the node, clears, draws and reads back, either from a pixel buffer or through a plain
 * framebuffer.
 */
#include "renderer/nodes/RendererForTranscoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/core/media/ImageFormat.h"
#include "engine/core/media/RefCounted.h"
#include "renderer/engine/Engine.h"
#include "renderer/engine/PixelFrameBuffer.h"
#include "renderer/loaders/FrameAsyncLoader.h"
#include "renderer/nodes/LoadableNodeShaders.h"
#include "renderer/nodes/VideoFrameOutput.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

using zerivo::nerbo::RefPtr;
using zerivo::nerbo::VideoFrame;

namespace {

constexpr const char* kRendererForTranscoderUnit = "renderer_for_transcoder";

// Render swaps the derived width and height for these turns, as the picture then lies on its side.
bool QuarterTurn(uint32_t rotation) {
    return rotation == 90 || rotation == 270;
}

// Whether the node writes the frame's samples in full range: YUV frames that say so (or, saying
// nothing, have a full-range format). RGB frames come out in video range.
bool FullRangeSamples(const VideoFrame& frame) {
    const int32_t format = int32_t(frame.format);
    if (!loadable::IsYuvFormat(format)) return false;
    if (frame.colorRange == zerivo::nerbo::kColorRangeFull) return true;
    // These formats count as full range only while the frame leaves its range unspecified; an
    // explicit range other than full wins over the format.
    const bool fullFormat = format == 13 || format == 16 || format == 17;
    return fullFormat && frame.colorRange == zerivo::nerbo::kColorRangeUnspecified;
}

// BT.601 Y, Cb, Cr in 0..1 of an RGB colour in 0..1, in full or video range.
std::array<float, 3> Bt601(float r, float g, float b, bool fullRange) {
    // Cb and Cr come out centred on 0, from -0.5 to 0.5; the returns below add the offset. White
    // (1, 1, 1) has y 1 and both chromas 0, so it gives (1, 0.5, 0.5) in full range and (235, 128,
    // 128) / 255 in video range.
    const float y = 0.299f * r + 0.587f * g + 0.114f * b;
    const float cb = -0.168736f * r - 0.331264f * g + 0.5f * b;
    const float cr = 0.5f * r - 0.418688f * g - 0.081312f * b;
    if (fullRange) return {y, cb + 0.5f, cr + 0.5f};
    return {(16.0f + 219.0f * y) / 255.0f, (128.0f + 224.0f * cb) / 255.0f,
            (128.0f + 224.0f * cr) / 255.0f};
}

}  // namespace

RendererForTranscoder::~RendererForTranscoder() {
    Release();
}

bool RendererForTranscoder::Init() {
    // A repeated Init starts from nothing. This also clears listener_, so a listener set earlier
    // has to be set again after Init.
    Release();
    // Looked up before GetInstance, which may create the engine: only an engine that did not exist
    // before this call is owned here and destroyed by Release.
    Engine* existing = Engine::PeekInstance();
    engine_ = &Engine::GetInstance();
    ownsEngine_ = existing == nullptr;
    engine_->SetSeparateShaderObjects(false);
    engine_->SetUseGlsl300(false);
    engine_->SetRenderFlag(false);
    // An engine that already has a device is used as it stands.
    if (!engine_->GetDevice()) engine_->Init(true);
    if (!engine_->GetDevice() || !engine_->GetCommandQueue()) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)("no render device on this thread");
        Release();
        return false;
    }
    node_ = std::make_unique<TranscodeNode>(kNodeId);
    node_->SetEngine(engine_);
    // Render clears the target itself with the background colour before the node draws.
    node_->setClearEnabled(0);
    // A plain pointer to the node's own loader, valid only as long as node_ lives; Release nulls
    // it before dropping the node.
    loader_ = node_->getFrameLoader();
    loader_->SetTargetNode(node_.get());
    targetDirty_ = true;
    cropDirty_ = true;
    return true;
}

// Order matters: the target and the node both hold the engine pointer, so they go before the
// engine can be destroyed. A second call finds the pointers null and has nothing left to drop.
void RendererForTranscoder::Release() {
    if (target_) target_.reset();
    loader_ = nullptr;
    node_.reset();  // drops the loader and its frame first
    listener_ = nullptr;
    // Destroys the engine only if Init brought it into being and it is still the current instance,
    // so one already gone or replaced is left alone.
    if (ownsEngine_ && engine_ && Engine::PeekInstance() == engine_) Engine::DestroyInstance();
    engine_ = nullptr;
    ownsEngine_ = false;
}

void RendererForTranscoder::SetPixelBufferMode(uint8_t mode) {
    // Any nonzero mode counts as 1, so going from 1 to 2 does not remake the target.
    const uint8_t value = mode ? 1 : 0;
    if (value != pixelBufferMode_) targetDirty_ = true;
    pixelBufferMode_ = value;
}

void RendererForTranscoder::SetBackgroundColor(int32_t r, int32_t g, int32_t b) {
    background_ = {std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)};
}

void RendererForTranscoder::SetCropRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const std::array<int32_t, 4> crop{left, top, right, bottom};
    // Setting the same crop again leaves cropDirty_ as it is, so a refused crop is not logged
    // anew. cropSet_ is tested too because a first crop may equal the initial value of crop_.
    if (cropSet_ && crop == crop_) return;
    crop_ = crop;
    cropSet_ = true;
    cropDirty_ = true;
}

void RendererForTranscoder::SetOutputSize(int32_t width, int32_t height, int32_t stretch) {
    if (width != outputWidth_ || height != outputHeight_) targetDirty_ = true;
    outputWidth_ = width;
    outputHeight_ = height;
    fitMode_ = stretch ? loadable::kFillStretch : loadable::kFillFit;
    // Before Init there is no node to tell; Render passes the stored size on for every frame.
    if (node_) node_->setTranscodeSize(width, height, fitMode_);
}

// Gives the crop as left, top, right, bottom fractions of the frame: (160, 0, 480, 360) of a
// 640x360 frame becomes (0.25, 0, 0.75, 1). Parts outside the frame are cut off. The frame's sides
// must not be 0, since they are divisors; ValidFrame has refused such frames before Render gets
// here.
std::array<float, 4> RendererForTranscoder::TextureRect(const VideoFrame& frame,
                                                        bool logEmpty) const {
    if (!cropSet_) return {0.0f, 0.0f, 1.0f, 1.0f};
    const float w = float(frame.width), h = float(frame.height);
    const float x0 = std::clamp(float(crop_[0]), 0.0f, w) / w;
    const float y0 = std::clamp(float(crop_[1]), 0.0f, h) / h;
    const float x1 = std::clamp(float(crop_[2]), 0.0f, w) / w;
    const float y1 = std::clamp(float(crop_[3]), 0.0f, h) / h;
    // Also catches a crop wholly outside the frame: left 700 and right 800 of a 640 wide frame
    // both clamp to 1.
    if (!(x1 > x0 && y1 > y0)) {
        if (logEmpty) {
            TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)
            ("empty crop (%d, %d, %d, %d) of a %ux%u frame refused, whole frame drawn", crop_[0],
             crop_[1], crop_[2], crop_[3], frame.width, frame.height);
        }
        return {0.0f, 0.0f, 1.0f, 1.0f};
    }
    return {x0, y0, x1, y1};
}

bool RendererForTranscoder::ValidFrame(const VideoFrame& frame) const {
    if (frame.width == 0 || frame.height == 0) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)
        ("pixel format %d not supported now", int32_t(frame.format));
        return false;
    }
    // Frames in memory carry the format the node draws; pixel-buffer frames get theirs from the
    // loader.
    if (!frame.ImagePixelBuffer() && !loadable::FragmentSource(int32_t(frame.format), 0)) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)
        ("pixel format %d not supported now", int32_t(frame.format));
        return false;
    }
    if (frame.rotation % 90 != 0) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)("rotation %u refused", frame.rotation);
        return false;
    }
    if (frame.CheckPlanes() != zerivo::nerbo::FramePlaneStatus::kOk) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)
        ("pixel format %d not supported now", int32_t(frame.format));
        return false;
    }
    return true;
}

bool RendererForTranscoder::MakeTarget(int32_t width, int32_t height) {
    // Dropped first, so a failure below leaves target_ null and the next Render tries again even
    // though targetDirty_ is already cleared.
    target_.reset();
    if (pixelBufferMode_) {
        // The clamp keeps the sum small and positive: a poolBase_ of 3 gives 7, a negative one
        // gives 4.
        auto pixels = PixelFrameBuffer::Create(
            uint32_t(std::clamp<int64_t>(poolBase_, 0, 1 << 20) + 4), width, height, 0);
        if (pixels) {
            pixels->SetWaitLimit(kPoolWaitMs);
            target_ = pixels;
        }
    } else {
        target_ = FrameBuffer::create(width, height, TextureOptions{});
    }
    if (!target_) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)
        ("output target %dx%d not made", width, height);
        return false;
    }
    target_->setEngine(engine_);
    targetWidth_ = width;
    targetHeight_ = height;
    return true;
}

RefPtr<VideoFrame> RendererForTranscoder::ReadFrame() {
    if (pixelBufferMode_) {
        target_->unbind();
        // The cast holds because a mode change marks the target dirty, and Render remakes it
        // before anything is read.
        return static_cast<PixelFrameBuffer*>(target_.get())->OutputFrame(6);
    }
    target_->unbind();
    if (outputFormat_ == 6) return target_->readVideoFrame(6);
    return ReadYuvaAsI420();
}

// Expects a picture drawn in the YUV colour mode, with Y, Cb and Cr in the first three bytes of
// each pixel. The Y plane is copied sample by sample and the chroma planes are averaged down to
// half size; null when the read fails.
RefPtr<VideoFrame> RendererForTranscoder::ReadYuvaAsI420() {
    const int32_t w = targetWidth_, h = targetHeight_;
    pixels_.resize(size_t(w) * size_t(h) * 4);
    if (w <= 0 || h <= 0 || !target_->readPixels(pixels_.data())) return nullptr;
    const I420Layout layout = I420Layout::For(uint32_t(w), uint32_t(h));
    auto frame = zerivo::nerbo::MakeRefPtr<VideoFrame>(
        uint32_t(w), uint32_t(h),
        VideoFrame::Strides{uint32_t(w), layout.chromaStride, layout.chromaStride, 0},
        zerivo::nerbo::IMAGE_FORMAT_YUV420P, 0, 0);
    uint8_t* yPlane = frame->PlaneData(0);
    uint8_t* uPlane = frame->PlaneData(1);
    uint8_t* vPlane = frame->PlaneData(2);
    const size_t stride = size_t(w) * 4;
    // Picture row r is GL row h - 1 - r.
    auto pixel = [&](int32_t x, int32_t r) {
        return pixels_.data() + size_t(h - 1 - r) * stride + size_t(x) * 4;
    };
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t x = 0; x < w; ++x) yPlane[size_t(r) * size_t(w) + size_t(x)] = pixel(x, r)[0];
    }
    // Chroma sits at the centre of its 2 x 2 block: the mean of the block's samples (an odd last
    // row or column repeats).
    for (int32_t r = 0; r < (h + 1) / 2; ++r) {
        // With h = 5 there are 3 chroma rows, and the last has r0 = 4 and r1 = min(5, 4) = 4, so
        // row 4 counts twice instead of reading past the picture.
        const int32_t r0 = 2 * r, r1 = std::min(2 * r + 1, h - 1);
        for (int32_t i = 0; i < (w + 1) / 2; ++i) {
            const int32_t x0 = 2 * i, x1 = std::min(2 * i + 1, w - 1);
            const uint8_t* p[4] = {pixel(x0, r0), pixel(x1, r0), pixel(x0, r1), pixel(x1, r1)};
            const size_t at = size_t(r) * layout.chromaStride + size_t(i);
            // Adding 2 rounds to nearest: 10, 10, 11, 11 sum to 42, and 44 / 4 gives 11.
            uPlane[at] = uint8_t((p[0][1] + p[1][1] + p[2][1] + p[3][1] + 2) / 4);
            vPlane[at] = uint8_t((p[0][2] + p[1][2] + p[2][2] + p[3][2] + 2) / 4);
        }
    }
    return frame;
}

bool RendererForTranscoder::Render(const RefPtr<VideoFrame>& frame) {
    if (!node_ || !engine_) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)("Render before Init");
        return false;
    }
    if (!frame) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)("Render of a null frame");
        return false;
    }
    if (!ValidFrame(*frame)) return false;

    // Output size: as set, or the frame's (turned, cropped) size when a side is not positive.
    int32_t width = outputWidth_, height = outputHeight_;
    // One side of 0 or below replaces both. A 640x360 frame cropped to its middle half in width
    // gives 320x360, or 360x320 when turned by 90.
    if (width <= 0 || height <= 0) {
        // Does not log an empty crop; the call before the draw does, so it is reported once.
        const std::array<float, 4> rect = TextureRect(*frame, false);
        const int32_t cw = std::max(1, int32_t(std::lround((rect[2] - rect[0]) * frame->width)));
        const int32_t ch = std::max(1, int32_t(std::lround((rect[3] - rect[1]) * frame->height)));
        width = QuarterTurn(frame->rotation) ? ch : cw;
        height = QuarterTurn(frame->rotation) ? cw : ch;
    }
    if (targetDirty_ || !target_ || width != targetWidth_ || height != targetHeight_) {
        targetDirty_ = false;
        if (!MakeTarget(width, height)) return false;
    }
    if (!target_->bind()) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)("FrameBuffer Apply Fail!");
        return false;
    }

    // The pixel-buffer target is upside down against the GL framebuffer: mirror the picture
    // along the axis that ends up vertical. The loader copies the flags at once, so the frame
    // gets its own flags back before anyone else sees it.
    const uint8_t flipH = frame->flipHorizontal, flipV = frame->flipVertical;
    if (pixelBufferMode_) {
        if (frame->rotation % 180 == 0) {
            frame->flipVertical = flipV ? 0 : 1;
        } else {
            frame->flipHorizontal = flipH ? 0 : 1;
        }
    }
    loader_->OnLoaded(frame);
    // Put back before the load check, so the failure return leaves the caller's frame unchanged
    // too.
    frame->flipHorizontal = flipH;
    frame->flipVertical = flipV;
    const zerivo::nerbo::LoadedTextureFrame* loaded = loader_->GetPendingFrame();
    // The pending frame must be this one: a different pts means the load did not take, and drawing
    // would show another picture.
    if (!loaded || loaded->pts != frame->pts) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)
        ("frame at %lld not loaded", static_cast<long long>(frame->pts));
        target_->unbind();
        return false;
    }
    loader_->UpdateNode();
    TOLM_GL(glViewport, 0, 0, width, height);

    // Pixel-buffer output is drawn as RGB whatever outputFormat_ says.
    const bool rgb = outputFormat_ == 6 || pixelBufferMode_;
    const float r = float(background_[0]) / 255.0f, g = float(background_[1]) / 255.0f,
                b = float(background_[2]) / 255.0f;
    if (rgb) {
        clearColor_ = {r, g, b, 1.0f};
    } else {
        // In the range of the samples the node writes.
        const std::array<float, 3> yuv = Bt601(r, g, b, FullRangeSamples(*frame));
        // The clear writes straight into the target, so the colour must be encoded like the
        // samples around it: black in video range is (16, 128, 128) / 255, not zeros.
        clearColor_ = {yuv[0], yuv[1], yuv[2], 1.0f};
    }
    TOLM_GL(glClearColor, clearColor_[0], clearColor_[1], clearColor_[2], clearColor_[3]);
    TOLM_GL(glClear, GL_COLOR_BUFFER_BIT);

    // Recomputed for every frame (its size may change); a refusal is logged once per change.
    node_->setTextureRect(TextureRect(*frame, cropDirty_));
    cropDirty_ = false;
    node_->setTranscodeSize(outputWidth_, outputHeight_, fitMode_);
    node_->setColorMode(rgb ? TranscodeNode::kColorModeRgb : TranscodeNode::kColorModeYuv);
    node_->Update(frame->pts);
    node_->Draw(Mat4());
    // The drawn flag is how a draw that was skipped or failed shows itself here.
    if (!node_->HasFlags(kNodeFlagDrawn)) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)
        ("frame at %lld not drawn, node flags %u", static_cast<long long>(frame->pts),
         node_->GetFlags());
        target_->unbind();
        return false;
    }

    // Nobody wants the picture, so the read back is saved; the frame still counts as rendered.
    if (!listener_ || !listener_->HasOutput()) {
        target_->unbind();
        return true;
    }
    // ReadFrame unbinds the target on each of its paths, so the failure return below does not.
    RefPtr<VideoFrame> out = ReadFrame();
    if (!out) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogError)
        ("no frame read back at %lld", static_cast<long long>(frame->pts));
        return false;
    }
    out->pts = frame->pts;
    out->duration = frame->duration;
    // A refusal is only logged: Render still answers true, as the frame was drawn and read.
    if (!listener_->Output(zerivo::nerbo::ToShared(std::move(out)))) {
        TOLM_LOG_AS(kRendererForTranscoderUnit, kLogWarning)
        ("listener refused the frame at %lld", static_cast<long long>(frame->pts));
    }
    return true;
}

}  // namespace tolm
