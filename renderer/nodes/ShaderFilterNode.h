#pragma once
// ShaderFilterNode (tags 9, 36, 37): runs a filter program given as source text over its input,
// with optional lookup images as extra textures. Program conventions: attributes "position"
// (vec4) and "inputTextureCoordinate" (vec4), varying "textureCoordinate" (and
// "textureCoordinate2"), input sampler "inputImageTexture" on unit 0, lookup image i as
// "inputImageTexture<i + 2>" on unit i + 2 (unit 1 stays free). The quad always covers the whole
// target; the world matrix is not used. A program that does not build draws the input unchanged
// with a log line.
//
// Thread contract: render thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/GLBuffer.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/Texture.h"
#include "renderer/rhi/VertexData.h"

namespace tolm {

class ShaderFilterNode : public RenderNode {
    TOLM_NODE_RTTI(ShaderFilterNode, RenderNode)

  public:
    explicit ShaderFilterNode(uint32_t id);
    ~ShaderFilterNode() override;

    // A non-empty vertex text replaces the vertex source; a null or empty fragment text changes
    // nothing more. A new fragment that reads "textureCoordinate2" without a vertex text of its
    // own gets the two-coordinate built-in vertex source.
    void setShaders(const char* vertex, const char* fragment);
    // Drops every lookup texture, then decodes each file in order (one that fails is logged and
    // skipped, keeping the later ones on their own units).
    void setLookupImages(const std::vector<std::string>& paths);
    void clearLookupTextures() { lookups_.clear(); }

    bool OnDraw(const Mat4& world) override;

    const ProgramDescriptor& GetProgramDescriptor() const { return program_; }
    const std::vector<Ref<Texture>>& GetLookupTextures() const { return lookups_; }
    // Whether the last draw ran the given program (false: it fell back to the plain copy).
    bool RanOwnProgram() const { return ranOwnProgram_; }

    static const char* DefaultVertexSource();
    static const char* TwoCoordinateVertexSource();
    static const char* DefaultFragmentSource();

  private:
    ProgramDescriptor program_;
    Ref<GLProgram> fallback_;
    Ref<GLVertexData> vertexData_;
    std::vector<Ref<Texture>> lookups_;
    std::string failedVertex_;
    std::string failedFragment_;
    bool ranOwnProgram_ = false;
};

}  // namespace tolm
