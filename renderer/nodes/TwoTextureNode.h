#pragma once
// TwoTextureNode: the base of the nodes that combine the outputs of two or three input nodes pixel
// by pixel (blends and masks). The base draw renders every input into its own target first; the
// node then draws one quad over the whole target (its vertex program ignores every matrix) that
// samples the input bound at slot s as "TOLM_Tex" and s (slots 0 to 2). Slot 0 is colour A; what
// slots 1 and 2 hold is the derived node's. The output alpha is A's; the rgb written is clamped
// by the target's format, not by the program. Blending stays off.
//
// The texture bindings are made again at every draw from the current inputs; a node without
// inputs draws its quad with no texture bound.
//
// Thread contract: render thread only.

#include <cstdint>
#include <string>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class TwoTextureNode : public RenderNode {
    TOLM_NODE_RTTI(TwoTextureNode, RenderNode)

  public:
    ~TwoTextureNode() override;

    void SetEngine(Engine* engine) override;
    bool OnDraw(const Mat4& world) override;

    static const char* VertexSource();
    const ProgramDescriptor& GetProgramDescriptor() const { return program_; }
    ShaderPass& GetShaderPass() { return pass_; }

  protected:
    // `rgb` is a GLSL expression of vec4 a (slot 0 at v_texcoord) and vec4 b, m (slots 1 and 2
    // at v_texcoord1) giving the output's vec3.
    TwoTextureNode(uint32_t id, const std::string& rgb);

  private:
    ShaderPass pass_;
    ProgramDescriptor program_;
};

}  // namespace tolm
