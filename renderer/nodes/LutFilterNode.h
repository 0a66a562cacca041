#pragma once
// LutFilterNode (tag 63): recolours its input through a 512 x 512 lookup picture (8 x 8 tiles of
// 64 x 64, 64 blue levels; tile n at column n mod 8, row n / 8 from the top). While the node is in
// its time range at the last updated pts the output is mix(colour, table(colour), intensity)
// (alpha kept), the table interpolated tetrahedrally between its 64 levels on GLES 3 and
// trilinearly on GLES 2; outside it, or while no table was ever loaded, the input is drawn
// unchanged.
//
// Draw: the render node draw, except while the table applies to an only input that is a stream
// (a loadable node, directly or under transition or background groups showing it as it is and
// an equaliser without stages) showing a YUV frame 1:1 over the whole viewport, which is its input
// target's size, without scissor, children or set-up pending: then the stream draws straight into
// the bound target with the table in its colour conversion (one pass, the input target untouched),
// the same picture as the two passes.
//
// setLutPath decodes the picture (the thread's engine owns it when the node has none) and keeps
// it, with its CPU form for frames composed without GL when it is 512 x 512 (GetCpuTable); the
// texture is made from it at the first draw or GetLutTexture, so a node that is never drawn
// starts no GL driver. A picture that does not decode leaves no table (logged).
//
// Thread contract: render thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/LutCpuTable.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/Texture.h"

namespace tolm {

class LoadableNode;

class LutFilterNode : public RenderNode {
    TOLM_NODE_RTTI(LutFilterNode, RenderNode)

  public:
    explicit LutFilterNode(uint32_t id);
    ~LutFilterNode() override;

    void SetEngine(Engine* engine) override;
    void Draw(const Mat4& parent) override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;
    // Once set up, every draw writes the whole target with blending off.
    bool FillsInputTarget() override;

    void setLutPath(const std::string& path);
    // The table's texture directly (tests, callers that made the table themselves); the node then
    // has no CPU table.
    void SetLutTexture(const Ref<Texture>& texture);
    void setIntensity(float intensity);

    float GetIntensity() const { return intensity_; }
    // The texture, made from the kept picture on first call (a GL need).
    const Ref<Texture>& GetLutTexture();
    // The table as setLutPath read it, when 512 x 512; null otherwise.
    const LutCpuTable* GetCpuTable() const { return cpuTable_ ? &*cpuTable_ : nullptr; }
    // Whether a draw at `pts` would recolour the input (visible, in its time range, a table set).
    bool AppliesTableAt(int64_t pts);
    int64_t GetLastPts() const { return pts_; }
    // True when the last draw applied the table.
    bool AppliedTable() const { return applied_; }

    // Two filtered reads of the tiles, blended by the blue fraction (any GLES).
    static std::string LookupFragmentSource();
    // Four unfiltered reads, tetrahedral interpolation (GLES 3, a 512 x 512 table).
    static std::string TexelLookupFragmentSource();
    // The lookup as GLSL for any program that applies the table: the uniforms `table` (sampler)
    // and `intensity`, and `vec4 lookUpTable(vec4 colour)` for a colour within [0, 1]. Texel reads
    // (tetrahedral) need GLSL ES 3.00; filtered reads are GLSL ES 1.00.
    static std::string TableLookupSource(bool texelReads, const std::string& table,
                                         const std::string& intensity);

  private:
    // Makes the texture from the picture setLutPath kept, once.
    void MakeTexture();
    bool ReadsTexels() const;
    // The stream to draw with the table in its conversion pass now, or null (see Draw).
    LoadableNode* StreamToFold();

    LoadableNode* fold_ = nullptr;
    // The nodes between this node and fold_, drawn by its draw.
    std::vector<QVNNode*> wrappers_;

    ShaderPass pass_;
    ProgramDescriptor program_;
    float intensity_ = 0.5f;
    Ref<Texture> lut_;
    // Decoded by setLutPath, until MakeTexture turns it into lut_.
    Ref<Image> picture_;
    std::optional<LutCpuTable> cpuTable_;
    int64_t pts_ = 0;
    bool applied_ = false;
};

}  // namespace tolm
