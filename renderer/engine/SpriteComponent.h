#pragma once
// SpriteComponent: draws one textured quad over the whole current target with its program (by
// default a plain copy of "TOLM_Tex0"), with up to six textures bound by sampler name, and an
// optional flip and sub-rectangle of its main texture (unit 0). Without a main texture it draws
// nothing.
//
// Texture rectangle (x, y, width, height) in texels of the main texture, y counted from the
// texture's first row: the quad samples u from x / W to (x + width) / W and v from y / H to
// (y + height) / H, the first row at the bottom of the target (where GL's read-back starts). Flips
// swap the two ends. Quad positions cover -1..1 in both directions.
//
// Default attributes (buffer slot 0, 20-byte stride): "a_position" three floats at 0,
// "a_texcoord0" two floats at 12. The matrix goes to "u_mvp".
//
// Render thread only. Setup (after SetEngine) installs the default shader.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "renderer/engine/Engine.h"
#include "renderer/engine/RenderComponent.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/rhi/Rect.h"
#include "renderer/rhi/VertexLayout.h"

namespace tolm {

class SpriteComponent : public RenderComponent {
    TOLM_DECLARE_TYPE()

  public:
    struct TextureUnit {
        Ref<Texture> texture;
        std::optional<SamplerParams> sampler;
    };

    SpriteComponent() = default;

    void Setup() override { ApplyDefaultShader(); }

    void SetId(int32_t id) { id_ = id; }
    int32_t GetId() const { return id_; }

    void Draw(const float* mvp) override;
    virtual void ApplyDefaultShader();
    // Units 0 to 5 (others are refused with a log line); the name defaults to "TOLM_Tex" and the
    // unit. Unit 0 becomes the main texture with the rectangle of the whole texture; units 1 to 5
    // keep a copy of the sampler state (or none).
    virtual void SetTexture(const Ref<Texture>& texture, uint32_t unit,
                            const std::optional<SamplerParams>& sampler = std::nullopt,
                            const std::string& name = std::string());
    virtual void SetMainTexture(const Ref<Texture>& texture, const Rect& rect);
    virtual const TextureUnit& GetTextureUnit(uint32_t unit) const;

    // Stored unless equal to the stored rectangle; a new one refreshes the texture coordinates.
    void SetTextureRect(const Rect& rect);
    const Rect& GetTextureRect() const { return textureRect_; }
    void SetFlip(bool horizontal, bool vertical);
    void SetVertexLayout(const Ref<VertexLayout>& layout) { layout_ = layout; }

    // The quad as the next draw sends it (after refreshing what is stale).
    const std::array<QuadVertex, 4>& RefreshQuad();
    const std::unordered_map<uint8_t, NamedTextureBinding>& GetBindings() const {
        return bindings_;
    }

    // The program sources of ApplyDefaultShader.
    static const char* DefaultVertexSource();
    static const char* DefaultFragmentSource();

  private:
    int32_t id_ = 0;
    std::array<TextureUnit, kMaxShaderPassUnits> units_;
    Ref<VertexLayout> layout_;
    Ref<GLVertexData> vertexData_;
    std::array<QuadVertex, 4> quad_{};
    Rect textureRect_;
    bool flipHorizontal_ = false;
    bool flipVertical_ = false;
    bool texcoordsStale_ = true;
    bool positionsStale_ = true;
    bool vertexBufferStale_ = true;
    std::unordered_map<uint8_t, NamedTextureBinding> bindings_;
};

}  // namespace tolm
