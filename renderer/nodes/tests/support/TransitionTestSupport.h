#pragma once
// Helpers of the transition and chain-group tests: a leaf node that draws one texture over the
// whole target, a filter node that draws a GLSL expression of its input 0, a package-like render
// tree that fades input 0 into input 1 by "BUILTIN_PROGRESS", and ffmpeg's xfade of two still
// pictures at a quarter of a one-second transition.
//
// Pictures are RGBA rows in read-back order (row 0 of the image first, see FfmpegReference.h).
// Thread contract: the test's thread (it owns the engine).

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/engine/RenderTreeComponent.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/GLTexture2D.h"

namespace tolm::testing {

// Draws its texture 1:1 over the whole target, blending off; counts its draws.
class TextureLeaf : public RenderNode {
    TOLM_NODE_RTTI(TextureLeaf, RenderNode)

  public:
    TextureLeaf(uint32_t id, Ref<Texture> texture);
    void SetEngine(Engine* engine) override;
    bool OnDraw(const Mat4& world) override;

    int drawCalls = 0;

  private:
    Ref<Texture> texture_;
    ShaderPass pass_;
};

// Draws gl_FragColor = vec4(<rgb>, 1.0) over the whole target, where `rgb` is a GLSL expression
// of vec4 c (input slot 0 sampled at vec2 uv, the texture coordinate); `uv` may be remapped by
// the expression `coord` (of vec2 t) first. Counts its draws.
class ExpressionFilter : public RenderNode {
    TOLM_NODE_RTTI(ExpressionFilter, RenderNode)

  public:
    ExpressionFilter(uint32_t id, const std::string& rgb, const std::string& coord = "t");
    void SetEngine(Engine* engine) override;
    bool OnDraw(const Mat4& world) override;

    int drawCalls = 0;

  private:
    std::string fragment_;
    ShaderPass pass_;
};

// A tree of one sprite component whose program gives mix(input 0, input 1, BUILTIN_PROGRESS),
// with input 0 bound as "inputImageTexture" (unit 0) and input 1 as "inputImageTexture2" (unit 1),
// as a fade package would be built.
Ref<RenderTreeComponent> MakeFadeTree(Engine& engine);

// ffmpeg's xfade `transition` of the still pictures `from` and `to` (one-second transition at
// four frames per second) at its second frame, a quarter into the transition, as RGBA.
::testing::AssertionResult XfadeQuarter(const std::string& folder, const std::string& transition,
                                        const std::string& from, const std::string& to,
                                        uint32_t width, uint32_t height,
                                        std::vector<uint8_t>* rgba);

}  // namespace tolm::testing
