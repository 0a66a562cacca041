#pragma once
// LutFilterNode (tag 63): recolours its input through a 512 x 512 lookup picture (8 x 8 tiles of
// 64 x 64, 64 blue levels; tile n at column n mod 8, row n / 8 from the top). While the node is in
// its time range at the last updated pts the output is mix(colour, table(colour), intensity)
// (alpha kept); outside it, or while no table was ever loaded, the input is drawn unchanged.
//
// setLutPath decodes the picture into a texture of the engine (the thread's engine when the node
// has none); a picture that does not decode leaves no table (logged).
//
// On GLES 3 a 512 x 512 table is also copied once, when it is set, into a 64^3 volume texture
// (linear, clamped) that the shader reads with one lookup; elsewhere, or when that copy fails, the
// 512 x 512 picture is read per blue slice. Both give the same colours within 2 levels.
//
// Thread contract: render thread only.

#include <cstdint>
#include <string>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/Texture.h"

namespace tolm {

class LutFilterNode : public RenderNode {
    TOLM_NODE_RTTI(LutFilterNode, RenderNode)

  public:
    explicit LutFilterNode(uint32_t id);
    ~LutFilterNode() override;

    void SetEngine(Engine* engine) override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;

    void setLutPath(const std::string& path);
    // The table's texture directly (tests, callers that made the table themselves).
    void SetLutTexture(const Ref<Texture>& texture);
    void setIntensity(float intensity);

    float GetIntensity() const { return intensity_; }
    const Ref<Texture>& GetLutTexture() const { return lut_; }
    int64_t GetLastPts() const { return pts_; }
    // True when the last draw applied the table.
    bool AppliedTable() const { return applied_; }
    // Off: always the 512 x 512 picture path (comparisons); on by default.
    void SetVolumeLookup(bool use) { useVolume_ = use; }
    // True when the last draw that applied the table read the volume texture.
    bool UsedVolume() const { return usedVolume_; }

    static const char* LookupFragmentSource();
    static const char* VolumeVertexSource();
    static const char* VolumeFragmentSource();

  private:
    // Makes the volume for the current table unless it exists or cannot be made.
    void PrepareVolume();

    ShaderPass pass_;
    ProgramDescriptor program_;
    float intensity_ = 0.5f;
    Ref<Texture> lut_;
    Ref<Texture> volume_;     // the table as a 64^3 texture, or null
    Ref<Texture> volumeFor_;  // the table the volume (or the failed attempt) was made from
    int64_t pts_ = 0;
    bool applied_ = false;
    bool useVolume_ = true;
    bool usedVolume_ = false;
};

}  // namespace tolm
