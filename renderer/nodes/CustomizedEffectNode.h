#pragma once
// CustomizedEffectNode: draws the render tree of a custom effect package (the component and
// target lists its builder attached as the node's render tree component).
//
// Update(pts), before the base update: with start s and duration d >= 1 us, progress =
// (pts - s) / d and elapsed = (pts - s) / 1000 ms; a shorter duration keeps both. Elapsed is then
// clamped to [0, d / 1000] and progress to [0, 1].
// Draw: input i (in visiting order, newest binding first) goes to the tree's bindings of input
// index i; the components are drawn from the last to the first, each into the next target from
// the end of the target list while targets remain, the rest into the current target, each with
// the float uniforms "BUILTIN_WIDTH", "BUILTIN_HEIGHT" (the engine's window size),
// "BUILTIN_PROGRESS" and "BUILTIN_PTS" (elapsed ms). Without a render tree nothing is drawn.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/nodes/RenderNode.h"

namespace tolm {

class CustomizedEffectNode : public RenderNode {
    TOLM_NODE_RTTI(CustomizedEffectNode, RenderNode)

  public:
    explicit CustomizedEffectNode(uint32_t id);
    ~CustomizedEffectNode() override;

    void Update(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;

    float GetProgress() const { return progress_; }
    float GetElapsedMs() const { return elapsedMs_; }

  private:
    float progress_ = 0.0f;
    float elapsedMs_ = 0.0f;
};

}  // namespace tolm
