#pragma once
// CustomNode (tag 12): hands the input texture of every frame to application callbacks that
// process it with their own GL code and answer the texture to show. Set-up calls the init
// callback once with a pointer to a zeroed 64-bit value (not read afterwards); every draw calls
// the texture callback (input name, width, height, last presentation time), restores the
// framebuffer binding and viewport the callback changed, and draws the answered texture (the
// input itself when there is no callback or it answers 0). The destroy callback runs once at
// destruction.
//
// Thread contract: render thread only; the callbacks run on it, inside the draw, with the node's
// GL context current.

#include <cstdint>
#include <functional>
#include <utility>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"

namespace tolm {

class CustomNode : public RenderNode {
    TOLM_NODE_RTTI(CustomNode, RenderNode)

  public:
    using InitCallback = std::function<void(int64_t*)>;
    using TextureCallback = std::function<uint32_t(uint32_t, uint32_t, uint32_t, int64_t)>;
    using DestroyCallback = std::function<void()>;

    explicit CustomNode(uint32_t id);
    ~CustomNode() override;

    void SetEngine(Engine* engine) override;
    void SetInitCallback(const InitCallback& callback) { init_ = callback; }
    void SetTextureCallback(const TextureCallback& callback) { texture_ = callback; }
    void SetDestroyCallback(const DestroyCallback& callback) { destroy_ = callback; }

    bool Setup() override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;

    // Milliseconds; -1 until a callback was measured.
    int64_t GetAverageCallbackDuration() const { return averageMs_; }
    // The millisecond clock the callback durations are read from (default: the steady clock).
    void SetMillisecondClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

  private:
    ShaderPass pass_;
    int64_t lastPts_ = -1;
    InitCallback init_;
    TextureCallback texture_;
    DestroyCallback destroy_;
    int64_t averageMs_ = -1;
    std::function<int64_t()> clock_;
};

}  // namespace tolm
