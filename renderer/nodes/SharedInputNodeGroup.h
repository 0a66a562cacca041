#pragma once
// SharedInputNodeGroup (group kind 2): draws its input with a plain copy, then hands the same
// input texture to each member in member order (members are keyframed alpha nodes: the texture
// becomes the member's own) and draws it. Update runs every member's Update. Without an input
// nothing is drawn and the members are skipped.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/NodeGroup.h"

namespace tolm {

class SharedInputNodeGroup : public NodeGroup {
    TOLM_NODE_RTTI(SharedInputNodeGroup, NodeGroup)

  public:
    explicit SharedInputNodeGroup(uint32_t id);
    ~SharedInputNodeGroup() override;

    void SetEngine(Engine* engine) override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;

  private:
    ShaderPass pass_;
};

}  // namespace tolm
