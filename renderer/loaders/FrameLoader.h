#pragma once
// FrameLoader: feeds the decoded frames of one stream into one loadable node (its
// FrameLoaderTarget). It keeps the frame the node shows (the pending frame, a LoadedTextureFrame
// with its plane textures), uploads each accepted frame into plane textures (from memory, or over
// the frame's pixel buffer), or lets an application callback supply the texture, and marks the node
// through its state bits.
//
// Frames are checked before anything changes: null, an empty size, a rotation that is not a
// multiple of 90, and (for the loader's own upload) a format without planes or planes that do
// not hold the picture (VideoFrame::CheckPlanes) are logged and leave the pending frame as it was.
// Padded memory frames get their right edge replicated through ReplicateRightEdge, which copies
// a frame held elsewhere instead of writing into it: the decoded frame is never changed.
// Textures are made once per plane layout (format, strides, rows) and kind of frame and then
// updated in place. With deferred uploads a frame (in memory or in a pixel buffer) only fills
// the pending frame's record; its planes reach the textures at UploadDeferred, which a drawer calls
// before it draws (frames that are never drawn are never uploaded, and only the last of a run is).
//
// Node bits used: 1 needs set-up, 2 ready, 8 drawn, 32 geometry changed (size, rotation, flips
// or pixel format). Every call works without a target node (the node is then left alone).
// Ownership: the loader owns its pending frame; the target node is not owned and must outlive
// the loader or be detached first (SetTargetNode(nullptr)); when the loader drops its frame it
// takes it away from the node too, so the node never points at a freed frame.
// Thread contract: render thread only, with the engine's GL context current.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/media/VideoFrame.h"
#include "renderer/engine/EngineBound.h"
#include "renderer/loaders/FrameLoaderConfig.h"
#include "renderer/loaders/FrameLoaderTarget.h"
#include "renderer/loaders/FramePlanes.h"
#include "renderer/rhi/LoadedTextureFrame.h"

namespace platform {
class PixelBuffer;
class SampleBuffer;
}  // namespace platform

namespace tolm {

class GLDevice;

class FrameLoader : public EngineBound {
  public:
    static constexpr uint32_t kNodeNeedsSetup = FrameLoaderTarget::kNeedsSetup;
    static constexpr uint32_t kNodeReady = FrameLoaderTarget::kReady;
    static constexpr uint32_t kNodeDrawn = FrameLoaderTarget::kFrameLoaded;
    static constexpr uint32_t kNodeGeometryChanged = FrameLoaderTarget::kGeometryChanged;

    enum TextureMode : uint32_t {
        kTextureModeUpload = 0,    // the loader's own upload
        kTextureModeCallback = 2,  // the texture callback's texture
        kTextureModeBuffer = 3,    // textures updated from the buffer callback's pixel buffer
    };

    static constexpr uint32_t kDefaultFrameRate = 25;

    // The render plugin's custom-render hook: only stored and tested for presence.
    using CustomRenderCallback = std::function<void()>;
    // A GL texture name for the sample, or 0 or less for none.
    using TextureRenderCallback =
        std::function<int32_t(const std::shared_ptr<platform::SampleBuffer>&)>;
    // A pixel buffer for the sample, or null for none.
    using BufferRenderCallback = std::function<std::shared_ptr<platform::PixelBuffer>(
        const std::shared_ptr<platform::SampleBuffer>&)>;

    FrameLoader();
    ~FrameLoader() override;
    FrameLoader(const FrameLoader&) = delete;
    FrameLoader& operator=(const FrameLoader&) = delete;

    virtual void Configure(const FrameLoaderConfig& config) = 0;
    // Scene time in microseconds.
    virtual void Load(int64_t time) = 0;
    // A decoded frame (null allowed); ends with the loader ready.
    virtual void OnLoaded(zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> frame) = 0;
    virtual bool IsReady() const = 0;

    // Gives the pending frame to the node as its frame source; false without node or frame.
    virtual bool UpdateNode();
    // Drops the pending frame; node bit 1 set, bit 8 cleared.
    virtual void Reset();
    // Drops the pending frame when one of its textures is an external (OES) texture, then gives
    // the node the (possibly null) pending frame.
    void CleanOES();

    // Off by default. Turning it off uploads a deferred frame.
    void SetDeferUploads(bool defer);
    // Uploads the pending frame's planes when they were deferred; false when that failed (the
    // pending frame then has no textures).
    bool UploadDeferred();
    bool HasDeferredUpload() const { return deferred_ != nullptr; }

    void SetTargetNode(FrameLoaderTarget* node) { node_ = node; }
    FrameLoaderTarget* GetTargetNode() const { return node_; }
    void SetCustomRenderCallback(CustomRenderCallback callback);
    void SetTextureRenderCallback(TextureRenderCallback callback);
    void SetBufferRenderCallback(BufferRenderCallback callback);
    // The GL target of the texture callback's names: GL_TEXTURE_2D (default, frames of format 21)
    // or an external target where the application's video textures are external ones (format 22).
    void SetCallbackTextureTarget(uint32_t target) { callbackTextureTarget_ = target; }

    const zerivo::nerbo::LoadedTextureFrame* GetPendingFrame() const { return pending_.get(); }
    uint32_t GetTextureMode() const { return textureMode_; }
    uint32_t GetFrameRate() const { return frameRate_; }
    uint64_t GetFrameInterval() const { return frameInterval_; }
    const std::vector<FramePlane>& GetPlanes() const { return planes_; }

  protected:
    // Takes a frame rate: false (logged, nothing changed) for 0.
    bool SetFrameRate(uint32_t frameRate);
    // Validates the frame and shows it through the first path that takes it. False when the
    // frame was refused or gave no pending frame (logged); the pending frame is then unchanged
    // unless a path had already dropped it.
    bool AcceptFrame(const zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame>& frame);
    void AddNodeFlags(uint32_t bits);
    void RemoveNodeFlags(uint32_t bits);
    // Drops the pending frame and its textures; the node no longer shows it.
    void DropPendingFrame();
    void ShowOnNode(const zerivo::nerbo::LoadedTextureFrame* frame);

  private:
    struct Geometry {
        int32_t width = 0;
        int32_t height = 0;
        int32_t rotation = 0;
        uint8_t flipHorizontal = 0;
        uint8_t flipVertical = 0;
        uint32_t format = 0;  // the node's shader follows the layout too
        bool operator==(const Geometry&) const = default;
    };
    static Geometry GeometryOf(const zerivo::nerbo::VideoFrame& frame);

    GLDevice* Device() const;
    // Whether the loader's own upload can take the frame (logged when not).
    bool Uploadable(const zerivo::nerbo::VideoFrame& frame) const;
    bool TryTexturePath(const zerivo::nerbo::VideoFrame& frame);
    bool TryBufferPath(const zerivo::nerbo::VideoFrame& frame);
    bool Finish(const zerivo::nerbo::VideoFrame& frame);
    // The loader's own upload; null when no pending frame results.
    zerivo::nerbo::LoadedTextureFrame* PrepareLoadedFrame(
        const zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame>& frame);
    bool MakeTextures(const zerivo::nerbo::VideoFrame& frame,
                      const std::shared_ptr<platform::PixelBuffer>& pixelBuffer);
    bool UpdateTextures(const zerivo::nerbo::VideoFrame& frame,
                        const std::shared_ptr<platform::PixelBuffer>& pixelBuffer);
    // The frame's planes into the pending frame's textures: updated in place, else made anew; on
    // failure the pending frame has no textures and the plane layout is forgotten.
    bool LoadPlanes(const zerivo::nerbo::VideoFrame& source,
                    const std::shared_ptr<platform::PixelBuffer>& pixelBuffer);
    void FillFromFrame(const zerivo::nerbo::VideoFrame& frame);

    FrameLoaderTarget* node_ = nullptr;
    std::unique_ptr<zerivo::nerbo::LoadedTextureFrame> pending_;
    uint32_t textureMode_ = kTextureModeUpload;
    uint32_t frameRate_ = kDefaultFrameRate;
    uint64_t frameInterval_ = 0;  // microseconds
    bool pixelBufferFrames_ = true;
    bool deferUploads_ = false;
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> deferred_;  // planes not yet in the textures
    Geometry lastGeometry_;
    std::vector<FramePlane> planes_;
    CustomRenderCallback customRenderCallback_;
    TextureRenderCallback textureRenderCallback_;
    BufferRenderCallback bufferRenderCallback_;
    uint32_t callbackTextureTarget_ = 0x0DE1;  // GL_TEXTURE_2D
};

}  // namespace tolm
