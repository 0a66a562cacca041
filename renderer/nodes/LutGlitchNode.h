#pragma once
// LutGlitchNode (tag 40): a lookup-table recolouring followed by the glitch. It owns a
// LutFilterNode (never given a time, so it always applies its table once loaded) and a
// GlitchNode whose input 0 is the lookup node.
//
// Update: the base update (inputs, then the glitch node's time hook with pts, then children).
// Draw (replacing the base's; the visible flag is not consulted): the lookup node's input becomes
// this node's input 0 with that input's render target, the glitch node is rendered (it renders
// the lookup node, which renders the input, into their targets), then this node's children.
// Without an input the glitch node draws from nothing and nothing is bound.
//
// Thread contract: render thread only.

#include <cstdint>
#include <string>

#include "renderer/nodes/GlitchNode.h"
#include "renderer/nodes/LutFilterNode.h"
#include "renderer/nodes/RenderNode.h"

namespace tolm {

class LutGlitchNode : public RenderNode {
    TOLM_NODE_RTTI(LutGlitchNode, RenderNode)

  public:
    explicit LutGlitchNode(uint32_t id);
    ~LutGlitchNode() override;

    void SetEngine(Engine* engine) override;
    void OnUpdate(int64_t pts) override;
    void Draw(const Mat4& parent) override;
    // The base reset; the lookup node lets go of the input it was lent.
    void Reset() override;

    void setLutPath(const std::string& path) { lut_.setLutPath(path); }
    void setNoisePath(const std::string& path) { glitch_.setNoisePath(path); }

    LutFilterNode& GetLutNode() { return lut_; }
    GlitchNode& GetGlitchNode() { return glitch_; }

  private:
    // Declared before the glitch node, which holds it as its input: destroyed after it.
    LutFilterNode lut_;
    GlitchNode glitch_;
};

}  // namespace tolm
