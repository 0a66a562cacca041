#pragma once
// Helpers of the colour node and equaliser tests: a leaf node that draws one texture over its
// world quad, ffmpeg filter strings that do the colour nodes' arithmetic on 8-bit RGB, and a run
// of such a filter chain over a PNG read back as RGBA.
//
// Thread contract: the test's thread (it owns the engine and the context).

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"
#include "renderer/rhi/Texture.h"

namespace tolm::testing {

// Draws its texture unchanged, blending off, over the quad of its world matrix.
class PictureNode : public RenderNode {
    TOLM_NODE_RTTI(PictureNode, RenderNode)

  public:
    explicit PictureNode(uint32_t id);
    void SetEngine(Engine* engine) override;
    void SetTexture(const Ref<Texture>& texture) { texture_ = texture; }
    bool OnDraw(const Mat4& world) override;

  private:
    ProgramDescriptor program_;
    ShaderPass pass_;
    Ref<Texture> texture_;
};

// colorlevels arguments for rgb = c + b (b in -1..1).
std::string BrightnessFilter(float b);
// colorlevels arguments for rgb = (c - 0.5) x k + 0.5 (k > 0).
std::string ContrastFilter(float k);
// colorchannelmixer arguments for mix(luma, c, s) with the luma weights 0.2125, 0.7154, 0.0721.
std::string SaturationFilter(float s);
// A 3 x 3 convolution of every plane: centre 1 + 4s, edges -s (s a multiple of 1/8 up to 2).
std::string SharpnessFilter(float s);

// The graph of FilteredPicture: "[0:v]setsar=1,format=gbrp,<chain>[out]".
std::string FilteredGraph(const std::string& chain);

// Runs FilteredGraph(chain) over the PNG and reads the first frame back as RGBA, rows top first
// (the order of a texture drawn with the identity matrix and read back).
::testing::AssertionResult FilteredPicture(const std::string& folder, const std::string& name,
                                           const std::string& png, const std::string& chain,
                                           uint32_t width, uint32_t height,
                                           std::vector<uint8_t>* rgba);

}  // namespace tolm::testing
