#pragma once
// ShaderPass: one draw with one shader program: the program, its uniforms, up to six textures
// bound by sampler name, a blend mode, and four 20-byte vertices drawn as a triangle strip (the
// engine's full-screen quad unless the owner supplies a vertex buffer). Render nodes embed passes,
// set shader, textures and uniforms, and call Draw with a model-view-projection matrix.
//
// Vertex attributes, both on by default, in buffer slot 0 with a 20-byte stride: "a_position"
// (three floats at 0) and "a_texcoord" (two floats at 12). The matrix goes to "u_mvp"; samplers
// default to "TOLM_Tex" and the unit number.
//
// Thread contract: render thread only; a pass binds to the engine of the thread that makes it
// (again at SetShader and Draw when unbound). Not copyable; owned by value by its node.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "renderer/engine/EngineBound.h"
#include "renderer/engine/ProgramState.h"
#include "renderer/rhi/GLBuffer.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/Texture.h"
#include "renderer/rhi/VertexData.h"

namespace tolm {

inline constexpr uint32_t kMaxShaderPassUnits = 6;

// A texture bound under a sampler name.
struct NamedTextureBinding {
    Ref<Texture> texture;
    std::string name;
};

// "TOLM_Tex" followed by the unit number.
std::string DefaultSamplerName(uint32_t unit);

class ShaderPass : public EngineBound {
  public:
    static constexpr uint8_t kDefaultPosition = 1;
    static constexpr uint8_t kDefaultTexcoord = 2;

    ShaderPass();
    ~ShaderPass() override;
    ShaderPass(const ShaderPass&) = delete;
    ShaderPass& operator=(const ShaderPass&) = delete;

    virtual void DisableDefaultTexcoord() { defaultAttributes_ &= uint8_t(~kDefaultTexcoord); }
    virtual void DisableDefaultPosition() { defaultAttributes_ &= uint8_t(~kDefaultPosition); }

    void SetShader(const ProgramDescriptor& descriptor);
    // Units 0 to 5; others are refused with a log line. The name defaults to DefaultSamplerName.
    // Units 1 to 5 also keep a copy of the sampler state (or none).
    void SetTexture(const Ref<Texture>& texture, uint32_t unit,
                    const std::optional<SamplerParams>& sampler = std::nullopt,
                    const std::string& name = std::string());
    // Empties the bindings; the unit table keeps its references.
    void ClearTextures() { bindings_.clear(); }
    void SetUniform(const std::string& name, uint8_t type, const void* data, uint32_t size,
                    uint32_t count);
    void ApplyUniform(const UniformValue& value);
    void SetBlendFunc(uint32_t source, uint32_t destination);
    void SetVertexBuffer(const Ref<GLVertexBuffer>& buffer) { customBuffer_ = buffer; }

    // Draws the four vertices with the program; nothing (logged) when the engine has no device.
    void Draw(const float* mvp);

    const Ref<GLProgram>& GetProgram() const { return state_.program; }
    const Ref<UniformSet>& GetUniformSet() const { return state_.uniforms; }
    const Ref<GLVertexData>& GetVertexData() const { return vertexData_; }
    uint8_t GetDefaultAttributes() const { return defaultAttributes_; }
    const std::unordered_map<uint8_t, NamedTextureBinding>& GetBindings() const {
        return bindings_;
    }

  private:
    void BindToThreadEngine();

    ProgramState state_;
    Ref<GLVertexBuffer> customBuffer_;
    Ref<GLVertexData> vertexData_;
    std::array<Ref<Texture>, kMaxShaderPassUnits> units_;
    std::array<std::optional<SamplerParams>, kMaxShaderPassUnits> samplers_;
    std::unordered_map<uint8_t, NamedTextureBinding> bindings_;
    uint8_t defaultAttributes_ = kDefaultPosition | kDefaultTexcoord;
};

}  // namespace tolm
