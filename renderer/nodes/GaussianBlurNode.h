#pragma once
// GaussianBlurNode: one pass of a separable Gaussian blur of its input along the texel step
// (texelWidthOffset, texelHeightOffset): (0, 1/height) blurs vertically, (1/width, 0)
// horizontally. Two nodes chained (one the input of the other) make the full blur.
//
// setBlurRadius(x): radius = x rounded (halves away from zero). x below 0.5 (where rounding
// max(1, x) and x differ) sets radius 1 and a generated program for sigma 1 that samples between
// texel pairs with baked weights; x of 0.5 or more goes back to the loop program.
// Draw: r = min(radius, 29) (the radius is clamped in place), n = trunc(r), coefficients
// c[n] = 1, c[i] = exp(-0.5 (i - n)^2 / r^2) for i < n, divided by 1 + 2 (c[0] + ... + c[n-1]);
// uniforms "texelWidthOffset", "texelHeightOffset", "radius" (n), "coefs" (n + 1 floats); output
// (sum.rgb, 1). By default the draw uses a program unrolled for n, with the coefficients baked in,
// that reads neighbouring taps (distances 2k+1 and 2k+2) through one bilinear fetch between them
// weighted by their sum; it gives the plain tap loop's result with about half the reads. The
// program is rebuilt when n changes.
//
// Thread contract: render thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace tolm {

class GaussianBlurNode : public RenderNode {
    TOLM_NODE_RTTI(GaussianBlurNode, RenderNode)

  public:
    inline static constexpr int kMaxRadius = 29;

    explicit GaussianBlurNode(uint32_t id);
    ~GaussianBlurNode() override;

    void SetEngine(Engine* engine) override;
    bool OnDraw(const Mat4& world) override;

    void setBlurRadius(float x);
    void setTexelOffsets(float width, float height);
    // False draws with the plain one-tap-per-read loop (the reference of the paired loop).
    void setPairedTaps(bool paired);

    float GetRadius() const { return radius_; }
    float GetTexelWidthOffset() const { return texelWidth_; }
    float GetTexelHeightOffset() const { return texelHeight_; }
    bool UsesGeneratedProgram() const { return generated_; }
    const ProgramDescriptor& GetProgramDescriptor() const { return program_; }

    // The normalised coefficients c[0..trunc(r)] for radius r (0 to 29).
    static std::vector<float> Coefficients(float r);
    // The generated vertex and fragment texts for `sigma`; `pairOffsets` receives the pair
    // offsets when given.
    static ProgramDescriptor GeneratedProgram(float sigma,
                                              std::vector<double>* pairOffsets = nullptr);
    // The plain loop over the "coefs" and "radius" uniforms, one read per tap.
    static const char* PlainLoopFragmentSource();
    // The paired-tap program for the coefficients c[0..n].
    static std::string UnrolledFragmentSource(const std::vector<float>& coefs);

  private:
    void SetProgram(ProgramDescriptor program);

    float radius_ = 0.0f;
    float texelWidth_ = 0.0f;
    float texelHeight_ = 0.0f;
    bool generatedOff_ = false;
    bool generated_ = false;
    bool paired_ = true;
    bool programDirty_ = true;
    int unrolledTaps_ = -1;
    ShaderPass pass_;
    ProgramDescriptor program_;
};

}  // namespace tolm
