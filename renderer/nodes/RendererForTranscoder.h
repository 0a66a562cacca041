#pragma once
// RendererForTranscoder: the transcoder's self-contained renderer. On the calling thread it uses
// that thread's engine (made and started by Init when the thread has none, and then destroyed by
// Release) and draws every frame through one TranscodeNode into an output target of the output
// size: a plain frame buffer, or in pixel-buffer mode a pooled pixel-buffer target.
//
// Per frame (Render): the background clears the target (RGB, or when the output is YUV its BT.601
// Y, Cb, Cr in the range the picture's samples keep: full for full-range YUV frames, else video),
// the frame is drawn cut to the crop rectangle and fitted to the output size; a listener that
// wants frames receives the picture with the input's time stamp and duration: packed RGBA
// (output format 6, plain target), the pixel buffer (format 6, pixel-buffer mode) or I420
// (format 9, each chroma sample the mean of its 2 x 2 block: sited at the block's centre). Frames
// of no size, a rotation that is not a multiple of 90, or planes that do not hold the picture are
// refused (false, logged) before anything is drawn; so are formats the node does not draw ("pixel
// format %d not supported now"). Nothing that was not drawn reaches the listener. The input frame
// is never changed.
//
// Crop rectangle: left, top, right, bottom in pixels of the stored (unrotated) frame; clamped to
// the frame, an empty one is refused (logged) and the whole frame drawn. An output size with a
// side of 0 or less follows the frame (turned, cropped).
//
// Thread contract: everything on one thread, the one that called Init (it owns the engine and the
// GL context); the listener is called on it. Not copyable.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/media/VideoFrame.h"
#include "renderer/engine/FrameBuffer.h"
#include "renderer/nodes/TranscodeNode.h"

namespace zerivo::nerbo {
class VideoFrameOutput;
}

namespace tolm {

class Engine;
class FrameAsyncLoader;

class RendererForTranscoder {
  public:
    static constexpr int64_t kDefaultPoolBase = 10;
    static constexpr int64_t kPoolWaitMs = 500;
    static constexpr uint32_t kNodeId = 1;

    RendererForTranscoder() = default;
    ~RendererForTranscoder();
    RendererForTranscoder(const RendererForTranscoder&) = delete;
    RendererForTranscoder& operator=(const RendererForTranscoder&) = delete;

    // Starts the thread's engine when needed (separate shader objects, GLSL 300 and the render
    // flag off), makes the node and binds its loader. False (logged) when no device can be made.
    bool Init();
    // Drops node, loader, target and listener; destroys the engine when Init made it.
    void Release();

    void SetPoolBase(int64_t count) { poolBase_ = count; }
    void SetPixelBufferMode(uint8_t mode);
    // Components 0..255 (clamped).
    void SetBackgroundColor(int32_t r, int32_t g, int32_t b);
    // Marks the crop for a new set-up only when a value changed.
    void SetCropRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // `stretch` non-zero: the picture fills the output (fit mode 0); else fit inside (2).
    void SetOutputSize(int32_t width, int32_t height, int32_t stretch);
    // 6: RGBA frames; anything else: I420 (9). The node draws YUV for I420 output.
    void SetOutputPixelFormat(uint32_t format) { outputFormat_ = format == 6 ? 6u : 9u; }
    // Not owned; must outlive its use here or be replaced by null.
    void SetFrameListener(zerivo::nerbo::VideoFrameOutput* listener) { listener_ = listener; }
    // The renderer always draws into its own target.
    void SetEncoderSurface(void* /*surface*/) {}

    // True when the frame was drawn (and handed on when a listener wants it).
    bool Render(const zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame>& frame);

    // State for callers and tests.
    TranscodeNode* GetNode() const { return node_.get(); }
    const std::shared_ptr<FrameBuffer>& GetTarget() const { return target_; }
    Engine* GetEngine() const { return engine_; }
    bool IsCropDirty() const { return cropDirty_; }
    std::array<float, 4> GetClearColor() const { return clearColor_; }

  private:
    bool MakeTarget(int32_t width, int32_t height);
    bool ValidFrame(const zerivo::nerbo::VideoFrame& frame) const;
    // The crop as normalised frame coordinates, clamped; the whole frame for an empty one
    // (logged when `logEmpty`).
    std::array<float, 4> TextureRect(const zerivo::nerbo::VideoFrame& frame, bool logEmpty) const;
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> ReadFrame();
    // The plain target's Y, U, V, A pixels as I420, chroma averaged over each 2 x 2 block.
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> ReadYuvaAsI420();

    Engine* engine_ = nullptr;
    bool ownsEngine_ = false;
    std::unique_ptr<TranscodeNode> node_;
    FrameAsyncLoader* loader_ = nullptr;  // the node's
    std::shared_ptr<FrameBuffer> target_;
    zerivo::nerbo::VideoFrameOutput* listener_ = nullptr;
    int64_t poolBase_ = kDefaultPoolBase;
    uint8_t pixelBufferMode_ = 0;
    bool targetDirty_ = true;
    bool cropDirty_ = true;
    std::array<int32_t, 3> background_{0, 0, 0};
    std::array<int32_t, 4> crop_{0, 0, 0, 0};
    bool cropSet_ = false;
    int32_t outputWidth_ = 0;
    int32_t outputHeight_ = 0;
    int32_t targetWidth_ = 0;
    int32_t targetHeight_ = 0;
    int32_t fitMode_ = 2;
    uint32_t outputFormat_ = 9;
    std::array<float, 4> clearColor_{0, 0, 0, 1};
    std::vector<uint8_t> pixels_;  // read-back buffer
};

}  // namespace tolm
