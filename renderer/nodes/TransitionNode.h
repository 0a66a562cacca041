#pragma once
// TransitionNode: mixes its two inputs, the outgoing and the incoming picture, by a progress that
// follows the node's time range. The mixing is a package's: the package builder attaches a render
// tree component whose input bindings take input index 0 and 1 and whose programs read the
// floats "BUILTIN_WIDTH", "BUILTIN_HEIGHT" (window size), "BUILTIN_PROGRESS" and "BUILTIN_PTS"
// (milliseconds since the start, within the range).
//
// Input index i is the i-th input in slot order (lowest slot first), so index 0 is whatever the
// layout bound at the lowest slot, however the bindings were made. With fewer than two inputs the
// node draws nothing and logs an error for the frame. Every component of the tree is drawn into
// the current target, last to first; the tree's own intermediate targets are not used.
//
// Active over start <= pts < start + duration whatever the time-range flag; a duration of 0 (or
// less) is never active and its progress is 0.
//
// Thread contract: render thread only; no locks.

#include <cstdint>
#include <vector>

#include "renderer/nodes/RenderNode.h"

namespace tolm {

class TransitionNode : public RenderNode {
    TOLM_NODE_RTTI(TransitionNode, RenderNode)

  public:
    // Named "TransitionNode".
    explicit TransitionNode(uint32_t id);
    ~TransitionNode() override;

    bool IsActiveAt(int64_t pts) override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;

    // As of the last update: (pts - start) / duration, not clamped.
    float GetProgress() const { return progress_; }
    // As of the last update: milliseconds since the start, clamped to [0, duration / 1000].
    float GetElapsedMs() const { return elapsedMs_; }

    // The inputs sorted by slot (stable), as the tree's input indices take them.
    static std::vector<const Input*> InputsBySlot(const std::vector<Input>& inputs);

  private:
    float progress_ = 0.0f;
    float elapsedMs_ = 0.0f;
};

}  // namespace tolm
