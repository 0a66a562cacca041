#pragma once
// CaptionTextNode (tag 20): one caption glyph (or a whole text bitmap) as a textured quad. The
// texture is a signed distance field (green: distance code, red: its low part, 0.5 the glyph
// edge; alpha the glyph's own coverage) shaded in one pass with a fill colour or fill image, up to
// two outlines of up to three colours each and a drop shadow; the fragment depth is 1 - distance,
// so that under a depth-tested group overlapping glyph quads keep the nearest glyph. With the
// plain byte the texture is an ordinary RGBA bitmap drawn as it is.
//
// Outline widths are distances from the glyph edge in distance units: colour 1 runs from the
// band's inner edge (the glyph edge for outline 1, the end of outline 1 for outline 2) to w[0],
// colour 2 to w[1], colour 3 beyond; the outline ends at max(w[0..2]). A shadow offset is in
// texture coordinates. Every setter that changes the shader marks the node for a new set-up.
//
// Visible while start <= pts <= start + duration (both ends included). A texture that cannot be
// made (null pixels, a zero side) is dropped and the node draws nothing; so does a node whose
// program does not build.
//
// Thread contract: render thread only.

#include <array>
#include <cstdint>

#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/rhi/GLBuffer.h"
#include "renderer/rhi/Image.h"
#include "renderer/rhi/Texture.h"

namespace tolm {

class CaptionTextNode : public FrameAnimationNode {
    TOLM_NODE_RTTI(CaptionTextNode, FrameAnimationNode)

  public:
    using Color = std::array<float, 4>;

    struct Outline {
        std::array<Color, 4> colors{};
        std::array<float, 4> percent{};
        float scale = 0;
    };

    explicit CaptionTextNode(uint32_t id);
    ~CaptionTextNode() override;

    // Copies w x h RGBA pixels (4 bytes each) into a new texture (the same picture again keeps
    // the texture it has); null pixels or a zero side drop the texture (logged).
    void SetTextTexture(const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t plain);
    void SetFillColor(const Color& color);
    void SetOutline1(const std::array<Color, 4>& colors, const std::array<float, 4>& widths);
    void SetOutline2(const std::array<Color, 4>& colors, const std::array<float, 4>& widths);
    // Fill image (null: the fill colour); its texture is made at the next set-up.
    void SetDiffImage(const Ref<Image>& image);
    void SetShadow(const Color& color, const std::array<float, 2>& offset);

    // Writes the program texts for the current settings; builds the program to know whether it
    // can draw. True.
    bool Setup() override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;
    // Outside its inclusive time range (invisible: nothing drawn, children included).
    bool HiddenAt(int64_t pts) const override;

    const Color& GetFillColor() const { return fill_; }
    const Outline& GetOutline1() const { return outline1_; }
    const Outline& GetOutline2() const { return outline2_; }
    const Color& GetShadowColor() const { return shadowColor_; }
    const std::array<float, 2>& GetShadowOffset() const { return shadowOffset_; }
    float GetShadowSmooth() const { return shadowSmooth_; }
    uint8_t IsPlainBitmap() const { return plain_; }
    const Ref<Texture>& GetTextTexture() const { return textTexture_; }
    const Ref<Texture>& GetFillTexture() const { return fillTexture_; }
    bool ProgramBuilt() const { return programBuilt_; }

  private:
    bool HasShadow() const { return shadowOffset_[0] != 0 || shadowOffset_[1] != 0; }
    void DropTexture(Ref<Texture>& texture);
    void SetUniforms(ShaderPass& pass);
    void UseStaticQuad(ShaderPass& pass);

    Color fill_{};
    uint8_t plain_ = 0;
    Outline outline1_;
    Outline outline2_;
    Color shadowColor_{};
    std::array<float, 2> shadowOffset_{};
    float shadowSmooth_ = 0;
    Ref<Texture> textTexture_;
    uint32_t textWidth_ = 0;
    uint32_t textHeight_ = 0;
    uint64_t textDigest_ = 0;
    Ref<Texture> fillTexture_;
    Ref<Image> fillImage_;
    Ref<GLVertexBuffer> quad_;
    bool programBuilt_ = false;
};

}  // namespace tolm
