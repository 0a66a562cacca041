/*
 * Turns decoded frames into textures and drawing data in pending_, which the node reads through a
 * raw pointer. AcceptFrame validates a frame, then tries the custom, texture and buffer callbacks
 * before a plain upload, and Finish records the result. textureMode_, pixelBufferFrames_, planes_
 * and lastGeometry_ describe what the current textures were made for, and decide whether the next
 * frame can reuse them. Uploads run at once or wait in deferred_ until UploadDeferred.
 */
#include "renderer/loaders/FrameLoader.h"

#include <cmath>
#include <limits>

#include "engine/core/media/RightEdgeReplication.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "renderer/engine/Engine.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLPixelBufferTexture.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

using zerivo::nerbo::FramePlaneStatus;
using zerivo::nerbo::LoadedTextureFrame;
using zerivo::nerbo::RefPtr;
using zerivo::nerbo::VideoFrame;

namespace {

constexpr const char* kAsyncUnit = "frame_async_loader";
constexpr const char* kLoaderUnit = "texture_loader";
constexpr uint32_t kExternalTextureTarget = 0x8D65;  // GL_TEXTURE_EXTERNAL_OES
constexpr int32_t kApplicationTextureFormat = 21;
// An application texture bound as an external texture: drawn with an external sampler.
constexpr int32_t kExternalTextureFormat = 22;

long long Pts(const VideoFrame& frame) {
    return static_cast<long long>(frame.pts);
}

// The display height the frame's ratio asks for: width x ratio when the ratio is finite,
// positive and not 1 and the result is a usable height; the frame height otherwise.
int32_t DisplayHeight(const VideoFrame& frame) {
    const float ratio = frame.displayRatio;
    // A ratio of 1 stands for the frame's own height, not a square picture: 1920 x 1080 with ratio
    // 1 stays 1080.
    if (ratio == 1.0f) return int32_t(frame.height);
    const double height = double(frame.width) * double(ratio);
    // The finite test is needed for NaN, which passes every comparison here as false. The upper
    // bound keeps the cast to int32_t in range.
    if (!std::isfinite(ratio) || ratio <= 0.0f || height < 1.0 ||
        height > double(std::numeric_limits<int32_t>::max())) {
        TOLM_LOG_AS(kAsyncUnit, kLogWarning)
        ("frame pts %lld display ratio %f ignored", Pts(frame), double(ratio));
        return int32_t(frame.height);
    }
    // The fraction is cut off: width 855 with ratio 0.5625 gives 480.9375, so 480.
    return int32_t(height);
}

}  // namespace

FrameLoader::FrameLoader() = default;

FrameLoader::~FrameLoader() {
    // Takes the frame off the node and releases its textures before pending_ is freed.
    DropPendingFrame();
}

// These values decide whether a frame needs new setup. Strides are not among them; they enter
// through the plane layout that PrepareLoadedFrame compares.
FrameLoader::Geometry FrameLoader::GeometryOf(const VideoFrame& frame) {
    return Geometry{int32_t(frame.width), int32_t(frame.height), int32_t(frame.rotation),
                    frame.flipHorizontal, frame.flipVertical,    frame.format};
}

GLDevice* FrameLoader::Device() const {
    // Falls back to the current engine instance when none was set. The result can be null, which
    // TryTexturePath and PrepareLoadedFrame check before using it.
    Engine* engine = engine_ ? engine_ : Engine::PeekInstance();
    return engine ? engine->GetDevice().get() : nullptr;
}

void FrameLoader::SetCustomRenderCallback(CustomRenderCallback callback) {
    customRenderCallback_ = std::move(callback);
}

void FrameLoader::SetTextureRenderCallback(TextureRenderCallback callback) {
    textureRenderCallback_ = std::move(callback);
}

void FrameLoader::SetBufferRenderCallback(BufferRenderCallback callback) {
    bufferRenderCallback_ = std::move(callback);
}

bool FrameLoader::SetFrameRate(uint32_t frameRate) {
    // Refused because the division below would be by zero; the old rate and interval stay.
    if (frameRate == 0) {
        TOLM_LOG_AS(kAsyncUnit, kLogError)
        ("frame rate 0 refused, keeping %u", frameRate_);
        return false;
    }
    frameRate_ = frameRate;
    // Whole-number division: a rate of 30 gives 33333.
    frameInterval_ = 1000000u / frameRate;
    return true;
}

void FrameLoader::AddNodeFlags(uint32_t bits) {
    if (node_) node_->AddFlags(bits);
}

void FrameLoader::RemoveNodeFlags(uint32_t bits) {
    if (node_) node_->RemoveFlags(bits);
}

void FrameLoader::ShowOnNode(const LoadedTextureFrame* frame) {
    if (node_) node_->setFrameSource(frame);
}

void FrameLoader::DropPendingFrame() {
    // A waiting upload belongs to the frame being dropped, so it goes even when there is no
    // pending frame.
    deferred_.reset();
    if (!pending_) return;
    // The node holds a raw pointer, so it must let go before pending_ is freed. A node showing
    // some other source is left alone.
    if (node_ && node_->getFrameSource() == pending_.get()) node_->setFrameSource(nullptr);
    pending_->releaseTextures();
    pending_.reset();
}

bool FrameLoader::UpdateNode() {
    if (!node_ || !pending_) return false;
    // Ownership stays with pending_; the node's pointer is good only until DropPendingFrame.
    node_->setFrameSource(pending_.get());
    return true;
}

void FrameLoader::Reset() {
    // textureMode_ and lastGeometry_ keep their values; the absence of pending_ is enough to make
    // the next PrepareLoadedFrame rebuild.
    DropPendingFrame();
    AddNodeFlags(kNodeNeedsSetup);
    RemoveNodeFlags(kNodeDrawn);
}

void FrameLoader::CleanOES() {
    bool external = false;
    if (pending_) {
        for (const auto& named : pending_->textures) {
            if (named.texture && named.texture->GetTarget() == kExternalTextureTarget) {
                external = true;
            }
        }
    }
    if (external) {
        TOLM_LOG_AS(kLoaderUnit, kLogDebug)("CleanOES delete buffer");
        DropPendingFrame();
    }
    // Runs in both cases: after a drop it passes null and clears the node, otherwise it shows the
    // kept frame again.
    ShowOnNode(pending_.get());
}

bool FrameLoader::Uploadable(const VideoFrame& frame) const {
    std::vector<FramePlane> planes;
    // Only the answer counts here and the planes are thrown away; PrepareLoadedFrame builds the
    // layout again with the device's owner.
    if (!FramePlaneLayout(frame.format, frame.height, frame.strides, nullptr, &planes)) {
        TOLM_LOG_AS(kLoaderUnit, kLogError)
        ("render engine not supported format %d", int32_t(frame.format));
        return false;
    }
    const FramePlaneStatus status = frame.CheckPlanes();
    if (status != FramePlaneStatus::kOk) {
        TOLM_LOG_AS(kAsyncUnit, kLogError)
        ("frame async loader onLoaded data pts %lld planes refused (%d)", Pts(frame),
         int32_t(status));
        return false;
    }
    return true;
}

bool FrameLoader::AcceptFrame(const RefPtr<VideoFrame>& frame) {
    if (!frame) {
        TOLM_LOG_AS(kAsyncUnit, kLogDebug)("frame async loader onLoaded data null");
        return false;
    }
    const VideoFrame& f = *frame;
    // Sizes are stored as int32_t in the geometry and in the loaded frame, so larger values are
    // refused before the casts.
    if (f.width < 1 || f.height < 1 || f.width > uint32_t(std::numeric_limits<int32_t>::max()) ||
        f.height > uint32_t(std::numeric_limits<int32_t>::max())) {
        TOLM_LOG_AS(kAsyncUnit, kLogError)
        ("frame async loader onLoaded data pts %lld invalid hw %d-%d", Pts(f), int32_t(f.width),
         int32_t(f.height));
        return false;
    }
    // Any multiple of 90 passes, including 0, 360 and -90; 45 is refused.
    if (int32_t(f.rotation) % 90 != 0) {
        TOLM_LOG_AS(kAsyncUnit, kLogError)
        ("frame async loader onLoaded data pts %lld invalid rotation %d", Pts(f),
         int32_t(f.rotation));
        return false;
    }
    // Frames that no callback can take must be uploadable before anything changes.
    const bool customTakes = customRenderCallback_ && pending_;
    // Says only that a callback could take the frame. It may still decline, so the upload check
    // for such frames is repeated after the callbacks.
    const bool callbackMayTake =
        f.sampleBuffer && (textureRenderCallback_ || bufferRenderCallback_);
    if (!customTakes && !callbackMayTake && !Uploadable(f)) return false;

    // lastGeometry_ keeps the old value until Finish, because PrepareLoadedFrame compares against
    // it to decide on a rebuild.
    if (GeometryOf(f) != lastGeometry_) {
        AddNodeFlags(kNodeNeedsSetup | kNodeGeometryChanged);
        RemoveNodeFlags(kNodeReady);
    }
    // No texture work happens on this path: pending_ keeps its contents and Finish marks the node
    // drawn. Since it needs a pending frame, the first frame has to come through one of the other
    // paths.
    if (customTakes) return Finish(f);
    if (textureRenderCallback_ && TryTexturePath(f)) return Finish(f);
    if (bufferRenderCallback_ && TryBufferPath(f)) return Finish(f);

    if (callbackMayTake && !Uploadable(f)) return false;
    // Textures from a callback path must not be reused as upload targets, so a change of mode
    // drops them and asks the node for setup.
    if (textureMode_ != kTextureModeUpload) {
        textureMode_ = kTextureModeUpload;
        DropPendingFrame();
        AddNodeFlags(kNodeNeedsSetup);
    }
    if (!PrepareLoadedFrame(frame)) {
        TOLM_LOG_AS(kAsyncUnit, kLogDebug)
        ("OnLoaded %p data %p", static_cast<void*>(pending_.get()), static_cast<const void*>(&f));
        return false;
    }
    FillFromFrame(f);
    return Finish(f);
}

bool FrameLoader::Finish(const VideoFrame& frame) {
    if (!pending_) {
        TOLM_LOG_AS(kAsyncUnit, kLogDebug)
        ("OnLoaded %p data %p", static_cast<void*>(pending_.get()),
         static_cast<const void*>(&frame));
        return false;
    }
    // Every accepting path ends here, so the geometry is recorded only for frames that were taken.
    AddNodeFlags(kNodeDrawn);
    lastGeometry_ = GeometryOf(frame);
    return true;
}

void FrameLoader::FillFromFrame(const VideoFrame& frame) {
    // Needs pending_ to exist and must follow PrepareLoadedFrame, which sets the
    // pixelBufferFrames_ value that regionOff depends on.
    LoadedTextureFrame& p = *pending_;
    p.pts = frame.pts;
    p.secondTime = frame.GetDuration();
    p.pixelFormat = int32_t(frame.format);
    p.width = int32_t(frame.width);
    p.height = DisplayHeight(frame);
    p.rotation = int32_t(frame.rotation);
    p.horizontalFlip = frame.flipHorizontal;
    p.verticalFlip = frame.flipVertical;
    p.rowStride = int32_t(frame.strides[0]);
    p.regionOff = pixelBufferFrames_ ? 1 : 0;
    p.colorSpace = uint8_t(frame.colorSpace);
    p.range = frame.colorRange;
    p.ignoreOrientation = frame.displayMatrix;
}

// Every refusal comes before the loader's state changes, so AcceptFrame can go on to the buffer
// callback or the upload with the previous frame intact.
bool FrameLoader::TryTexturePath(const VideoFrame& frame) {
    if (!frame.sampleBuffer) return false;
    const int32_t name = textureRenderCallback_(frame.sampleBuffer);
    // Only a positive name counts as a texture; 0 or less means the callback declined.
    if (name <= 0) return false;
    GLDevice* device = Device();
    Ref<GLTexture2D> texture =
        device ? device->WrapTextureTarget(uint32_t(name), callbackTextureTarget_, 0, 0, 0)
               : nullptr;
    if (!texture) {
        TOLM_LOG_AS(kLoaderUnit, kLogError)("no device to wrap texture %d", name);
        return false;
    }
    if (textureMode_ != kTextureModeCallback) {
        DropPendingFrame();
        textureMode_ = kTextureModeCallback;
        AddNodeFlags(kNodeNeedsSetup);
    }
    if (!pending_) pending_ = std::make_unique<LoadedTextureFrame>();
    planes_.assign(1, FramePlane{"TOLM_Tex0", 0, texture->GetDescriptor()});
    // The old texture goes first, so the list holds just the one that matches the single entry in
    // planes_.
    pending_->releaseTextures();
    pending_->textures.push_back({"TOLM_Tex0", 0, texture});
    // Keeps a later buffer frame from treating this texture as one of its own.
    pixelBufferFrames_ = false;
    LoadedTextureFrame& p = *pending_;
    p.regionOff = 0;
    p.pts = frame.pts;
    p.secondTime = frame.GetDuration();
    p.pixelFormat = callbackTextureTarget_ == kExternalTextureTarget ? kExternalTextureFormat
                                                                     : kApplicationTextureFormat;
    p.rotation = int32_t(frame.rotation);
    p.horizontalFlip = frame.flipHorizontal;
    p.verticalFlip = frame.flipVertical;
    p.width = int32_t(frame.width);
    // The frame's own height is used here; the display ratio that FillFromFrame applies plays no
    // part.
    p.height = int32_t(frame.height);
    p.rowStride = int32_t(frame.strides[0]);
    p.ignoreOrientation = 0;
    return true;
}

bool FrameLoader::TryBufferPath(const VideoFrame& frame) {
    if (!frame.sampleBuffer) return false;
    std::shared_ptr<platform::PixelBuffer> buffer = bufferRenderCallback_(frame.sampleBuffer);
    if (!buffer) return false;
    // The returned buffer's planes, described as a frame of their own.
    VideoFrame::Strides strides = {0, 0, 0, 0};
    // Bounded by the buffer's planes and by the size of the stride array; strides of absent planes
    // stay 0.
    for (size_t p = 0; p < buffer->PlaneCount() && p < strides.size(); ++p) {
        strides[p] = uint32_t(buffer->BytesPerRowOfPlane(p));
    }
    // Format and strides come from the returned buffer, which may differ from the decoded frame's;
    // size, timing, rotation and color space are the frame's.
    auto wrapped = zerivo::nerbo::MakeRefPtr<VideoFrame>(
        buffer, frame.width, frame.height,
        zerivo::nerbo::ImageFormatOfPixelBuffer(buffer->Format()), strides, frame.pts,
        frame.GetDuration(), frame.rotation, frame.colorSpace);
    wrapped->flipHorizontal = frame.flipHorizontal;
    wrapped->flipVertical = frame.flipVertical;
    // Checked before pending_ is touched, so a buffer with unusable planes leaves the shown frame
    // as it was.
    if (!Uploadable(*wrapped)) return false;

    const bool keep = pending_ && pixelBufferFrames_ && textureMode_ == kTextureModeBuffer;
    // Read before the drop below, which would make it false every time.
    const bool hadPending = pending_ != nullptr;
    if (!keep) DropPendingFrame();
    // Setup is requested when an existing frame was replaced or the mode is new. If the frame was
    // dropped earlier while already in buffer mode, nothing is requested here.
    if ((hadPending && !keep) || (!hadPending && textureMode_ != kTextureModeBuffer)) {
        textureMode_ = kTextureModeBuffer;
        AddNodeFlags(kNodeNeedsSetup);
    }
    if (!PrepareLoadedFrame(wrapped)) return false;
    // Filled from the original frame, because the wrapped one was not given its display ratio,
    // color range or display matrix.
    FillFromFrame(frame);
    pending_->regionOff = 1;
    return true;
}

LoadedTextureFrame* FrameLoader::PrepareLoadedFrame(const RefPtr<VideoFrame>& frame) {
    const std::shared_ptr<platform::PixelBuffer> pixelBuffer = frame->ImagePixelBuffer();
    GLDevice* device = Device();
    std::vector<FramePlane> planes;
    // Both checks come before any change, so a null result from here leaves pending_ and its
    // textures alone.
    if (!device || !FramePlaneLayout(frame->format, frame->height, frame->strides,
                                     device->GetOwner(), &planes)) {
        TOLM_LOG_AS(kLoaderUnit, kLogError)
        ("render engine not supported format %d", int32_t(frame->format));
        return nullptr;
    }
    // Memory frames: the right edge goes into the padding, in a copy when the frame is shared.
    RefPtr<VideoFrame> source = frame;
    if (!pixelBuffer) {
        source = zerivo::nerbo::ReplicateRightEdge(frame);
        if (!source) {
            TOLM_LOG_AS(kLoaderUnit, kLogError)
            ("frame pts %lld: no edge replication", Pts(*frame));
            return nullptr;
        }
    }
    // Textures are reused only if the source kind, the geometry and the plane layout all match the
    // previous frame; one difference rebuilds them.
    const bool rebuild = !pending_ || (pixelBuffer != nullptr) != pixelBufferFrames_ ||
                         GeometryOf(*frame) != lastGeometry_ || !SamePlaneLayout(planes, planes_);
    if (!pending_) pending_ = std::make_unique<LoadedTextureFrame>();
    if (rebuild) {
        // Releasing the textures also steers LoadPlanes: UpdateTextures finds no texture for each
        // plane and gives way to MakeTextures.
        pending_->releaseTextures();
        planes_ = std::move(planes);
    }
    pixelBufferFrames_ = pixelBuffer != nullptr;
    // A newer frame replaces one still waiting, which is then never uploaded.
    deferred_.reset();
    if (deferUploads_) {
        // The reference in deferred_ keeps the pixel memory alive until UploadDeferred runs.
        deferred_ = std::move(source);
    } else {
        LoadPlanes(*source, pixelBuffer);
    }
    return pending_.get();
}

bool FrameLoader::LoadPlanes(const VideoFrame& source,
                             const std::shared_ptr<platform::PixelBuffer>& pixelBuffer) {
    // Refilling existing textures is tried first. If that fails, even halfway, all are released
    // and made anew, so old and new planes are not mixed.
    if (UpdateTextures(source, pixelBuffer)) return true;
    pending_->releaseTextures();
    if (MakeTextures(source, pixelBuffer)) return true;
    pending_->releaseTextures();
    // With no planes recorded, the next frame cannot match the layout and has to rebuild, and
    // UploadDeferred refuses to run.
    planes_.clear();
    return false;
}

void FrameLoader::SetDeferUploads(bool defer) {
    deferUploads_ = defer;
    // Turning deferral off uploads the waiting frame at once, so none is left behind.
    if (!defer) UploadDeferred();
}

bool FrameLoader::UploadDeferred() {
    // Nothing waiting counts as success.
    if (!deferred_) return true;
    // Taken out before loading, so a failed upload is not tried again with the same frame.
    const RefPtr<VideoFrame> source = std::move(deferred_);
    deferred_.reset();
    if (!pending_ || planes_.empty()) return false;
    // Memory frames come with their right edge already replicated; buffers are attached.
    return LoadPlanes(*source, source->ImagePixelBuffer());
}

bool FrameLoader::MakeTextures(const VideoFrame& frame,
                               const std::shared_ptr<platform::PixelBuffer>& pixelBuffer) {
    GLDevice* device = Device();
    // Textures are added in the order of planes_, since UpdateTextures pairs the two lists by
    // index. On failure the ones already added stay in the list, and LoadPlanes releases them.
    for (const FramePlane& plane : planes_) {
        Ref<GLTexture2D> texture;
        if (pixelBuffer) {
            texture = RefCast<GLTexture2D>(
                device->CreateTextureFromPixelBuffer(pixelBuffer, plane.plane));
        } else {
            texture = device->AcquireTexture(plane.descriptor, frame.PlaneData(plane.plane));
        }
        if (!texture || !texture->IsValid()) {
            TOLM_LOG_AS(kLoaderUnit, kLogError)
            ("no texture for plane %u of format %d", plane.plane, int32_t(frame.format));
            return false;
        }
        pending_->textures.push_back({plane.samplerName, plane.plane, texture});
    }
    return true;
}

bool FrameLoader::UpdateTextures(const VideoFrame& frame,
                                 const std::shared_ptr<platform::PixelBuffer>& pixelBuffer) {
    // A false result means the textures cannot be reused, not that the frame is bad; LoadPlanes
    // then makes new ones.
    if (pending_->textures.size() != planes_.size()) return false;
    for (size_t i = 0; i < planes_.size(); ++i) {
        const Ref<Texture>& texture = pending_->textures[i].texture;
        if (!texture) return false;
        if (pixelBuffer) {
            // The class is checked first because the result of the cast is dereferenced without a
            // null test.
            if (!Object::IsKindOf(texture.get(), GLTextureEGL::StaticClassId())) return false;
            if (!RefCast<GLTextureEGL>(texture)->ReplacePixelBuffer(pixelBuffer)) return false;
            continue;
        }
        const TextureDescriptor& d = *planes_[i].descriptor;
        // The whole plane is replaced from its origin, with the row stride telling how far apart
        // the source rows lie.
        RefCast<GLTexture2D>(texture)->ReplaceRegion(TextureRect{0, 0, 0, d.width, d.height},
                                                     frame.PlaneData(planes_[i].plane),
                                                     d.rowStride);
    }
    return true;
}

}  // namespace tolm
