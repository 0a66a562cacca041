#pragma once
// TextureNode: draws the colour textures of its inputs with a pass-through program under its world
// matrix: each input's texture at the unit of its slot ("TOLM_Tex" and the unit), the output is
// the sample of unit 0 unchanged (texture coordinates through "textureMatrix", identity here).
// Made for the texture, mirror and background options; blending stays off, so a draw replaces
// what is under its quad.
//
// The pass's texture bindings are made again at every draw from the current inputs, so a texture
// an input has handed back is never sampled afterwards. Slots above 5 are refused by the pass
// (logged).
//
// Drawn into an input target, its quad covers the target (FillsInputTarget: no clear needed) while
// its own matrix keeps the quad axis-aligned over the whole clip square.
//
// Thread contract: render thread only, like every node.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class TextureNode : public RenderNode {
    TOLM_NODE_RTTI(TextureNode, RenderNode)

  public:
    explicit TextureNode(uint32_t id);
    ~TextureNode() override;

    void SetEngine(Engine* engine) override;
    bool OnDraw(const Mat4& world) override;
    bool FillsInputTarget() override;

    // The program's two sources; the alpha-track node shares the vertex one.
    static const char* VertexSource();
    static const char* FragmentSource();
    // True when `mvp` takes the engine's quad (corners x, y = +-1, z = 0) over the whole clip
    // square with no rotation, shear or perspective and its depth inside the clip range, so every
    // pixel centre is drawn; with `exact`, x and y are also unchanged (texel (i, j) lands on pixel
    // (i, j)).
    static bool QuadCoversTarget(const Mat4& mvp, bool exact);

    ShaderPass& GetShaderPass() { return pass_; }

  private:
    ProgramDescriptor program_;
    ShaderPass pass_;
};

}  // namespace tolm
