#pragma once
// DisplayNode (tag 5): presents its first input stretched over the whole of an application's view
// (no aspect fill, no rescale, no output nodes), and hands the frame at a chosen presentation time
// to a capture callback.
//
// A frame (Draw): nothing when invisible; the view's surface is checked (made again when its pixel
// size changed or the framebuffer is missing; a view with an empty size, a window that went away
// or a framebuffer still missing skips the frame with a log line, the next frame tries again);
// then the framebuffer and a viewport of the surface size are pushed and the engine's window size
// set, the render node's own draw runs (inputs, set-up, own drawing, children), the input texture
// is drawn over the whole view and the surface is presented. Afterwards, when a capture callback
// is set and |last presentation time - capture time| <= tolerance, the callback gets that time
// and a capture operation bound to this node (valid during the call).
//
// Thread contract: render thread only; the capture callback runs on it, inside the draw.

#include <cstdint>
#include <functional>
#include <memory>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/CommonDisplayNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace platform {
class OffscreenView;
}  // namespace platform

namespace tolm {

class DisplayNode : public CommonDisplayNode {
    TOLM_NODE_RTTI(DisplayNode, CommonDisplayNode)

  public:
    static constexpr const char* kName = "DisplayNode";
    // Fills pixels (RGBA, top row first), width and height; 0 or -1.
    using CaptureOperation = std::function<int(std::shared_ptr<uint8_t[]>*, uint32_t*, uint32_t*)>;
    using CaptureCallback = std::function<void(int64_t, const CaptureOperation&)>;

    explicit DisplayNode(uint32_t id);
    ~DisplayNode() override;

    void SetEngine(Engine* engine) override;
    void SetCaptureCallback(const CaptureCallback& callback, int64_t captureTime,
                            int64_t tolerance);

    int ScreenCapture(std::shared_ptr<uint8_t[]>* pixels, uint32_t* width, uint32_t* height);

    void Draw(const Mat4& parent) override;
    void OnUpdate(int64_t pts) override;

    int64_t GetLastPts() const { return lastPts_; }

  private:
    void DrawPicture(const Ref<Texture>& texture, const Mat4& world);

    ProgramDescriptor program_;
    ShaderPass displayPass_;
    int64_t lastPts_ = -1;
    CaptureCallback captureCallback_;
    int64_t captureTime_ = -1;
    int64_t captureTolerance_ = 0;
};

}  // namespace tolm
