#pragma once
// BeautyNode (tag 28): skin smoothing of its input with a level 0 to 100 (others are clamped
// with a log line). Level 0 is a plain copy; any other level runs the smoothing program with
// uStrength = level / 100, uStep = one step of window height / 700 pixels in both directions,
// uParam = (0.44, 0.76, 0.32, 0.14). The program is swapped only when the level crosses between
// 0 and non-zero.
//
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class BeautyNode : public RenderNode {
    TOLM_NODE_RTTI(BeautyNode, RenderNode)

  public:
    explicit BeautyNode(uint32_t id);
    ~BeautyNode() override;

    void SetEngine(Engine* engine) override;
    void setLevel(int32_t level);
    bool OnDraw(const Mat4& world) override;

    int32_t GetLevel() const { return level_; }
    bool IsEnabled() const { return enabled_ != 0; }
    // How many times the program was (re)built.
    int GetProgramBuilds() const { return programBuilds_; }
    const ShaderPass& GetPass() const { return pass_; }

    static const char* FragmentSource();

  private:
    ShaderPass pass_;
    ProgramDescriptor program_;
    int32_t level_ = 0;
    uint8_t enabled_ = 0;
    uint8_t shaderDirty_ = 1;
    int programBuilds_ = 0;
};

}  // namespace tolm
