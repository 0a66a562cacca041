#pragma once
// GlitchNode: a time-driven digital glitch over its input, steered by a noise picture. The time
// hook sets uTime = pts / 1e6 seconds; three bursts of growing strength fall in the last half
// second of every ten (at 9.5, 2.5 and 6.5 s of each period) and raise the block and line
// thresholds. Where a block or line is on, the channels are displaced by a noise-given offset
// (red 1.1, green 0.2, blue 0.125 of it) and blocks turn grey; coloured scan lines are mixed in
// where the noise crosses its thresholds. With both thresholds at 0 (uTime a whole number of
// seconds outside the bursts) the input passes unchanged.
//
// setNoisePath decodes the noise picture into a texture of the engine (the thread's engine when
// the node has none); a picture that does not decode leaves no noise texture and the node still
// draws. The vertex program places the quad from a_texcoord alone.
//
// Thread contract: render thread only.

#include <cstdint>
#include <string>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/Texture.h"

namespace tolm {

class GlitchNode : public RenderNode {
    TOLM_NODE_RTTI(GlitchNode, RenderNode)

  public:
    explicit GlitchNode(uint32_t id);
    ~GlitchNode() override;

    void SetEngine(Engine* engine) override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;

    void setNoisePath(const std::string& path);
    void SetNoiseTexture(const Ref<Texture>& texture) { noise_ = texture; }

    float GetTime() const { return uTime_; }
    const Ref<Texture>& GetNoiseTexture() const { return noise_; }

    static const char* VertexSource();
    static const char* FragmentSource();

  private:
    ShaderPass pass_;
    ProgramDescriptor program_;
    float uTime_ = 0.0f;
    Ref<Texture> noise_;
};

}  // namespace tolm
