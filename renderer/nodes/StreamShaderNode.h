#pragma once
// StreamShaderNode: a node that draws one shader quad over the place of a stream. Its vertex
// program takes the texture coordinate from the screen position of each vertex, so the fragment
// program samples its input texture at the same place of the window. The quad is the unit quad
// under u_mvp = parent matrix x own matrix, where the own matrix is the frame matrix that the
// stream's loadable node registered in the texture loader manager (refreshed at set-up and at
// every update; kept as it was when there is no manager or no entry for the stream id, so a node
// without a manager covers the whole target under its parent matrix).
//
// The draw clears the bound target to transparent black, then draws the quad. Derived nodes give
// the fragment program (and may give their own vertex program) and set their uniforms.
//
// Ownership: the manager is not owned and must outlive the node or be unset first.
// Thread contract: render thread only.

#include <cstdint>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class TextureLoaderManager;

class StreamShaderNode : public RenderNode {
    TOLM_NODE_RTTI(StreamShaderNode, RenderNode)

  public:
    ~StreamShaderNode() override;

    void setStreamId(uint32_t streamId) { streamId_ = streamId; }
    uint32_t getStreamId() const { return streamId_; }
    void setMatrixRegistry(TextureLoaderManager* manager) { registry_ = manager; }
    TextureLoaderManager* getMatrixRegistry() const { return registry_; }
    const Mat4& GetOwnMatrix() const { return ownMatrix_; }

    void SetEngine(Engine* engine) override;
    bool Setup() override;
    // The base update, then the matrix refresh.
    void Update(int64_t pts) override;
    // Clear, then the quad with u_mvp = world x own matrix.
    bool OnDraw(const Mat4& world) override;

    ShaderPass& GetShaderPass() { return pass_; }
    const ProgramDescriptor& GetProgramDescriptor() const { return program_; }

    // The vertex program of the screen-position texture coordinate (v_texcoord).
    static const char* VertexSource();
    // The precision lines every fragment program of these nodes starts with.
    static const char* FragmentPrologue();

  protected:
    StreamShaderNode(uint32_t id, ProgramDescriptor program);

    void RefreshMatrix();

  private:
    ShaderPass pass_;
    ProgramDescriptor program_;
    uint32_t streamId_ = 0;
    Mat4 ownMatrix_;
    TextureLoaderManager* registry_ = nullptr;
};

}  // namespace tolm
