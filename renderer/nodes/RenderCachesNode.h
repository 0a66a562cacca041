#pragma once
// RenderCachesNode: renders its subtree (inputs, own draw, children) into a cache texture of the
// engine's window size once per presentation time and draws that texture when drawn again for
// the same time. Update(pts) stores the time; the first Draw at a new time renders the subtree
// into the (cleared) cache target and then draws the cache; later Draws at that time draw the
// cache alone. The cache is laid over the target with premultiplied blending
// (ONE, ONE_MINUS_SRC_ALPHA) and the identity matrix: the subtree already drew under the parent
// matrix, so the cache is not transformed a second time.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/GLRenderTarget.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class RenderCachesNode : public RenderNode {
    TOLM_NODE_RTTI(RenderCachesNode, RenderNode)

  public:
    explicit RenderCachesNode(uint32_t id);
    ~RenderCachesNode() override;

    // Makes the cache target at the engine's window size, following its changes.
    void SetEngine(Engine* engine) override;
    void Draw(const Mat4& parent) override;
    void OnUpdate(int64_t pts) override;
    // True without drawing while the cache is stale; else draws the cache (false without one).
    bool OnDraw(const Mat4& world) override;
    // The render node's reset; the cache is stale afterwards.
    void Reset() override;

    int64_t GetCurrentPts() const { return currentPts_; }
    int64_t GetCachedPts() const { return cachedPts_; }
    const Ref<GLRenderTarget>& GetCacheTarget() const { return target_; }

  private:
    bool MakeTarget();
    bool DrawCache();

    int64_t currentPts_ = 0;
    int64_t cachedPts_ = -1;
    Ref<GLRenderTarget> target_;
    ProgramDescriptor program_;
    ShaderPass pass_;
};

}  // namespace tolm
