/*
 * Records the parts of one draw and replays them in a fixed order, while some other settings reach
 * GL as soon as they are called. Setters store references or values, and the latest draw call
 * replaces the one before it. Execute then makes the program current, applies uniforms, vertex
 * data, textures and blend factors, issues the draw and resets the bindings. The program must be
 * set before attributes or single uniforms, since those calls do nothing without one.
 */
#include "renderer/rhi/RenderCommandEncoder.h"

#include <limits>

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RhiLog.h"

namespace tolm {
namespace {
constexpr const char* kCommandEncoderLogFile = "gl_render_command_encoder";
}  // namespace

uint32_t GLPrimitiveOf(uint32_t primitive) {
    switch (primitive) {
        case kPrimitivePoints:
            return GL_POINTS;
        case kPrimitiveLines:
            return GL_LINES;
        case kPrimitiveLineStrip:
            return GL_LINE_STRIP;
        case kPrimitiveTriangles:
            return GL_TRIANGLES;
        // Any value not listed above is drawn as a triangle strip.
        default:
            return GL_TRIANGLE_STRIP;
    }
}

uint32_t GLIndexTypeOf(uint8_t indexType) {
    switch (indexType) {
        case 1:
            return GL_UNSIGNED_SHORT;
        case 2:
            return GL_UNSIGNED_INT;
        default:
            return GL_UNSIGNED_BYTE;
    }
}

void RenderCommandEncoder::SetTexture(const char* name, const Ref<Texture>& texture, int32_t unit) {
    const std::string sampler = name ? name : "";
    for (TextureBinding& binding : textures_) {
        // Unit and name must both match, so one sampler name with two units makes two bindings. A
        // replaced texture keeps its position, which matters because Execute derives units from
        // positions.
        if (binding.unit == unit && binding.name == sampler) {
            binding.texture = texture;
            return;
        }
    }
    textures_.push_back(TextureBinding{texture, sampler, unit});
}

void GLRenderCommandEncoder::Clear(const Color4B& color) {
    // Maps byte channels to the 0 to 1 range GL expects, so 255 becomes 1.0 and 51 becomes 0.2.
    TOLM_GL(glClearColor, color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    TOLM_GL(glClear, GL_COLOR_BUFFER_BIT);
}

void GLRenderCommandEncoder::SetViewport(const ViewportRect& rect) {
    device_->GetStateManager().PushViewport(GLViewportRect{rect.x, rect.y, rect.width, rect.height},
                                            false);
    viewportPushed_ = true;
}

void GLRenderCommandEncoder::SetCullMode(uint8_t mode) {
    if (mode == cullMode_) return;
    if (mode != 0) {
        // Culling is enabled only when leaving mode 0; going from 1 to 2 changes just the culled
        // face. This relies on cullMode_ matching the GL state.
        if (cullMode_ == 0) TOLM_GL(glEnable, GL_CULL_FACE);
        TOLM_GL(glCullFace, mode == 1 ? GL_FRONT : GL_BACK);
    } else {
        TOLM_GL(glDisable, GL_CULL_FACE);
    }
    cullMode_ = mode;
}

void GLRenderCommandEncoder::SetFrontFace(uint8_t face) {
    TOLM_GL(glFrontFace, face == 0 ? GL_CW : GL_CCW);
}

void GLRenderCommandEncoder::SetBlendFunc(uint32_t source, uint32_t destination) {
    // The factors are only stored here; Execute applies them just before the draw.
    blendSource_ = source;
    blendDestination_ = destination;
}

void GLRenderCommandEncoder::SetAttribute(const std::string& name, int32_t components,
                                          int32_t stride, uint32_t offset) {
    if (program_) program_->SetAttribute(name, components, stride, offset);
}

void GLRenderCommandEncoder::SetAttributeBuffer(const std::string& name, int32_t components,
                                                int32_t stride, uint32_t offset,
                                                const Ref<GLVertexBuffer>& buffer) {
    if (!program_) return;
    // A GL attribute pointer captures the buffer bound to GL_ARRAY_BUFFER when it is set, so the
    // bind has to come first.
    device_->GetStateManager().BindBuffer(GL_ARRAY_BUFFER, buffer ? buffer->GetName() : 0);
    program_->SetAttribute(name, components, stride, offset);
}

void GLRenderCommandEncoder::SetLineWidth(uint16_t width) {
    TOLM_GL(glLineWidth, float(width));
}

void GLRenderCommandEncoder::DrawElements(uint32_t primitive, uint32_t count, uint8_t indexType,
                                          uint64_t offset) {
    drawCommand_ = MakeRef<DrawElementsCommand>(GetOwner(), primitive, count, indexType, offset);
}

void GLRenderCommandEncoder::DrawArrays(uint32_t primitive, uint32_t first, uint32_t count) {
    drawCommand_ = MakeRef<DrawArraysCommand>(GetOwner(), primitive, first, count);
}

void GLRenderCommandEncoder::SetUniform(const std::string& name, uint8_t type, const void* data,
                                        uint32_t count) {
    if (!program_) return;
    detail::ApplyUniform(*program_, name, type, data, std::numeric_limits<size_t>::max(), count,
                         true);
}

void GLRenderCommandEncoder::Execute() {
    if (!drawCommand_ || !program_) {
        RHI_ASSERT_LOG(kCommandEncoderLogFile, "Error Render command:no drawcommand or GLProgram!");
        return;
    }
    GLStateManager& state = device_->GetStateManager();
    // The program is made current before any uniform is set, because plain GL uniform calls write
    // to the current program.
    program_->Use();
    if (uniformSet_) {
        uniformSet_->SetProgram(program_);
        uniformSet_->Apply();
    }
    if (vertexData_) vertexData_->Bind();
    for (size_t i = 0; i < textures_.size(); ++i) {
        const TextureBinding& binding = textures_[i];
        // A binding without a texture is skipped but still uses up its index, so later named
        // bindings keep their units.
        if (!binding.texture) continue;
        if (binding.unit >= 0 && binding.name.empty()) {
            binding.texture->Bind(uint32_t(binding.unit));
        } else if (program_->GetUniformInfo(binding.name)) {
            // The unit is the position in the list, not binding.unit: a named binding set third
            // with unit 5 goes to unit 2, and its sampler is set to 2.
            binding.texture->Bind(uint32_t(i));
            program_->SetUniform1i(binding.name, int32_t(i));
        }
    }
    state.SetBlendFunc(blendSource_, blendDestination_);
    // The kind selects the cast below: 0 must be a DrawArraysCommand, and any other kind is taken
    // as a DrawElementsCommand.
    if (drawCommand_->GetKind() == 0) {
        const auto& draw = static_cast<const DrawArraysCommand&>(*drawCommand_);
        TOLM_GL(glDrawArrays, GLPrimitiveOf(draw.primitive), GLint(draw.first),
                GLsizei(draw.count));
    } else if (!vertexData_ || !vertexData_->GetIndexBuffer()) {
        // Without an index buffer GL would read indices from the offset as a client address.
        RHI_ASSERT_LOG(kCommandEncoderLogFile, "DrawElements without an index buffer");
    } else {
        const auto& draw = static_cast<const DrawElementsCommand&>(*drawCommand_);
        TOLM_GL(glDrawElements, GLPrimitiveOf(draw.primitive), GLsizei(draw.count),
                GLIndexTypeOf(draw.indexType),
                reinterpret_cast<const void*>(uintptr_t(draw.offset)));
    }
    if (viewportPushed_) {
        state.PopViewport(1);
        viewportPushed_ = false;
    }
    // The vertex array is unbound first because it stores the element buffer binding. Resetting
    // that buffer while the array was still bound would remove its index buffer.
    if (device_->HasVertexArrays()) state.BindVertexArray(0);
    state.BindBuffer(GL_ARRAY_BUFFER, 0);
    state.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

}  // namespace tolm
