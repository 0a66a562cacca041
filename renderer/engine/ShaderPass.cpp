/*
 * Collects a program, textures, uniforms and blend factors through its setters and turns them into
 * one command buffer per draw. The vertex data is built by the first draw that has a default
 * attribute enabled and is reused afterwards, so default attributes must be switched off before
 * that draw to change the layout.
 */
#include "renderer/engine/ShaderPass.h"

#include <vector>

#include "renderer/engine/Engine.h"
#include "renderer/rhi/DrawCommand.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {
constexpr const char* kShaderPassLogFile = "shader_pass";
constexpr uint32_t kQuadBytes = 4 * sizeof(QuadVertex);
}  // namespace

std::string DefaultSamplerName(uint32_t unit) {
    // Unit 3 gives "TOLM_Tex3".
    return "TOLM_Tex" + std::to_string(unit);
}

ShaderPass::ShaderPass() {
    BindToThreadEngine();
}

ShaderPass::~ShaderPass() = default;

void ShaderPass::BindToThreadEngine() {
    if (!engine_) SetEngine(&Engine::GetInstance());
}

void ShaderPass::SetShader(const ProgramDescriptor& descriptor) {
    BindToThreadEngine();
    state_.SetShader(descriptor, engine_->GetDevice().get());
}

void ShaderPass::SetTexture(const Ref<Texture>& texture, uint32_t unit,
                            const std::optional<SamplerParams>& sampler, const std::string& name) {
    // Must come before the writes below: the unit indexes two arrays of six entries.
    if (unit >= kMaxShaderPassUnits) {
        LogMessage(kShaderPassLogFile, __LINE__, kLogError)("texture unit %u out of range", unit);
        return;
    }
    // Setting a unit again replaces both its texture and its name, so a call without a name brings
    // back the default one.
    bindings_[uint8_t(unit)] =
        NamedTextureBinding{texture, name.empty() ? DefaultSamplerName(unit) : name};
    units_[unit] = texture;
    if (unit != 0) samplers_[unit] = sampler;
}

void ShaderPass::SetUniform(const std::string& name, uint8_t type, const void* data, uint32_t size,
                            uint32_t count) {
    ApplyUniform(UniformValue::FromData(name, type, data, size, count));
}

void ShaderPass::ApplyUniform(const UniformValue& value) {
    BindToThreadEngine();
    // Until a uniform set exists, a value applied without a device is lost.
    state_.ApplyUniform(value, engine_->GetDevice().get());
}

void ShaderPass::SetBlendFunc(uint32_t source, uint32_t destination) {
    state_.blendSource = source;
    state_.blendDestination = destination;
}

void ShaderPass::Draw(const float* mvp) {
    BindToThreadEngine();
    Ref<GLDevice> device = engine_->GetDevice();
    const Ref<CommandQueue>& queue = engine_->GetCommandQueue();
    if (!device || !queue) {
        LogMessage(kShaderPassLogFile, __LINE__, kLogError)("draw without a render device");
        return;
    }
    Ref<CommandBuffer> commands = queue->CreateCommandBuffer();
    Ref<GLRenderCommandEncoder> encoder = commands->CreateRenderCommandEncoder();
    encoder->SetProgram(state_.program);

    if (defaultAttributes_ != 0) {
        if (!vertexData_) {
            vertexData_ = device->CreateVertexData();
            Ref<GLVertexBuffer> buffer = customBuffer_;
            if (!buffer) {
                buffer = device->CreateVertexBuffer(BufferDesc{0, kQuadBytes},
                                                    engine_->GetQuadVertices());
            }
            vertexData_->SetVertexBuffer(0, buffer, sizeof(QuadVertex), 0);
            std::vector<VertexAttribute> attributes;
            if (defaultAttributes_ & kDefaultPosition) {
                attributes.push_back(
                    VertexAttribute{"a_position", 3, false, 0, 0, 3, kComponentFloat, -1, 0});
            }
            if (defaultAttributes_ & kDefaultTexcoord) {
                // Offset 12 skips the three 4-byte position floats. It stays 12 with the position
                // attribute off, so a custom buffer must keep the full vertex layout either way.
                attributes.push_back(
                    VertexAttribute{"a_texcoord", 3, false, 0, 12, 2, kComponentFloat, -1, 0});
            }
            vertexData_->SetVertexLayout(MakeRef<VertexLayout>(engine_, std::move(attributes)));
        } else if (!customBuffer_) {
            // Every draw starts from the engine's quad again.
            const Ref<GLVertexBuffer>& buffer = vertexData_->GetVertexBuffer(0).buffer;
            if (buffer) buffer->Upload(engine_->GetQuadVertices(), kQuadBytes, 0);
        } else {
            // SetVertexBuffer only stores its reference, so attaching it on each draw is what
            // makes a buffer swapped between draws take effect.
            vertexData_->SetVertexBuffer(0, customBuffer_, sizeof(QuadVertex), 0);
        }
    }

    encoder->SetBlendFunc(state_.blendSource, state_.blendDestination);
    encoder->SetVertexData(vertexData_);
    // Applied after the owner's uniforms, so this matrix replaces any "u_mvp" set earlier. It also
    // makes the uniform set for a pass that has no uniforms of its own, which is why it precedes
    // SetUniformSet.
    state_.ApplyUniform(UniformValue::FromMat4("u_mvp", mvp), device.get());
    encoder->SetUniformSet(state_.uniforms);
    // The map has no fixed order, which does no harm because each binding carries its own unit.
    for (const auto& [unit, binding] : bindings_) {
        encoder->SetTexture(binding.name.c_str(), binding.texture, unit);
    }
    // Four strip vertices give two triangles sharing the edge between vertices 1 and 2.
    encoder->DrawArrays(kPrimitiveTriangleStrip, 0, 4);
    encoder->EndEncoding();
    commands->Commit();
}

}  // namespace tolm
