/*
 * The texture, rectangle and flip setters store state and mark what went stale; the CPU copy of
 * the quad is rebuilt in RefreshQuad, which Draw calls before it records anything. Texture
 * coordinates and positions have separate stale flags, and rebuilding either one sets a third flag
 * that tells Draw to upload the vertex buffer. Draw then records a single triangle strip into a
 * new command buffer and commits it. A program has to be set, normally through ApplyDefaultShader,
 * and the engine needs its device and command queue before the first draw.
 */
#include "renderer/engine/SpriteComponent.h"

#include <utility>
#include <vector>

#include "renderer/rhi/DrawCommand.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {
constexpr const char* kSpriteComponentLogFile = "sprite_component";
// Four vertices of five floats, 4 * 20 = 80 bytes. Creation and later uploads share this size, so
// an upload always fills the buffer exactly.
constexpr uint32_t kQuadBytes = 4 * sizeof(QuadVertex);
}  // namespace

TOLM_DEFINE_TYPE(SpriteComponent, "SpriteComponent", RenderComponent::StaticTypeInfo())

const char* SpriteComponent::DefaultVertexSource() {
    return "\n"
           "attribute vec4 a_position;\n"
           "attribute vec2 a_texcoord0;\n"
           "\n"
           "uniform mat4 u_mvp;\n"
           "\n"
           "varying mediump vec2 v_texCoord;\n"
           "\n"
           "void main()\n"
           "{\n"
           "    v_texCoord = a_texcoord0;\n"
           "    gl_Position =  u_mvp*a_position;\n"
           "}\n";
}

const char* SpriteComponent::DefaultFragmentSource() {
    return "\n"
           "#ifdef GL_ES\n"
           "    precision mediump float;\n"
           "#endif\n"
           "uniform sampler2D TOLM_Tex0;\n"
           "varying vec2 v_texCoord;\n"
           "\n"
           "void main()\n"
           "{\n"
           "    gl_FragColor = texture2D(TOLM_Tex0, v_texCoord);\n"
           "}\n"
           "\n";
}

void SpriteComponent::ApplyDefaultShader() {
    SetShader(
        ProgramDescriptor{kProgramFromSource, DefaultVertexSource(), DefaultFragmentSource()});
}

void SpriteComponent::SetTexture(const Ref<Texture>& texture, uint32_t unit,
                                 const std::optional<SamplerParams>& sampler,
                                 const std::string& name) {
    // The check protects both the array index and the narrowing to uint8_t below: without it, unit
    // 256 would become key 0 and replace the main texture's binding.
    if (unit >= kMaxShaderPassUnits) {
        LogMessage(kSpriteComponentLogFile, __LINE__, kLogError)("texture unit %u out of range",
                                                                 unit);
        return;
    }
    // Assignment replaces an earlier binding of the unit, name included, so a call without a name
    // brings back the default one.
    bindings_[uint8_t(unit)] =
        NamedTextureBinding{texture, name.empty() ? DefaultSamplerName(unit) : name};
    if (unit == 0) {
        units_[0].texture = texture;
        // A null texture counts as 0 x 0, which gives an empty rectangle; RefreshQuad does not
        // divide by such a size.
        const TextureSize size = texture ? texture->GetSize() : TextureSize{};
        SetTextureRect(Rect(0, 0, float(size.width), float(size.height)));
        return;
    }
    units_[unit].texture = texture;
    units_[unit].sampler = sampler;
    if (sampler) vertexBufferStale_ = true;
}

void SpriteComponent::SetMainTexture(const Ref<Texture>& texture, const Rect& rect) {
    units_[0].texture = texture;
    bindings_[0] = NamedTextureBinding{texture, DefaultSamplerName(0)};
    SetTextureRect(rect);
}

const SpriteComponent::TextureUnit& SpriteComponent::GetTextureUnit(uint32_t unit) const {
    // The function returns a reference, so an out-of-range unit needs an object that outlives the
    // call; this empty one is shared by all sprites.
    static const TextureUnit kNone;
    return unit < kMaxShaderPassUnits ? units_[unit] : kNone;
}

void SpriteComponent::SetTextureRect(const Rect& rect) {
    if (rect.Equals(textureRect_)) return;
    textureRect_ = rect;
    texcoordsStale_ = true;
}

void SpriteComponent::SetFlip(bool horizontal, bool vertical) {
    if (horizontal == flipHorizontal_ && vertical == flipVertical_) return;
    flipHorizontal_ = horizontal;
    flipVertical_ = vertical;
    texcoordsStale_ = true;
}

const std::array<QuadVertex, 4>& SpriteComponent::RefreshQuad() {
    if (texcoordsStale_) {
        texcoordsStale_ = false;
        // The size is read at refresh time rather than stored with the rectangle, which stays in
        // texels until here.
        const Ref<Texture>& main = units_[0].texture;
        const TextureSize size = main ? main->GetSize() : TextureSize{};
        float left = 0, right = 1, top = 0, bottom = 1;
        // A texture of unknown size is shown whole.
        if (size.width != 0 && size.height != 0) {
            const float w = float(size.width);
            const float h = float(size.height);
            // For a 640 x 360 texture and the rectangle (160, 90, 320, 180), left is 160 / 640 =
            // 0.25, right 480 / 640 = 0.75, top 90 / 360 = 0.25 and bottom 270 / 360 = 0.75.
            left = textureRect_.origin.x / w;
            right = textureRect_.GetMaxX() / w;
            top = textureRect_.origin.y / h;
            bottom = textureRect_.GetMaxY() / h;
        }
        // Swapping the finished ends mirrors the picture inside the rectangle: 0.25 and 0.75
        // become 0.75 and 0.25, and no texel outside it comes into view.
        if (flipHorizontal_) std::swap(left, right);
        if (flipVertical_) std::swap(top, bottom);
        // This order must match the positions below: vertices 0 and 2 lie at y = 1 and take the
        // bottom v, vertices 1 and 3 lie at y = -1 and take the top v.
        quad_[0].u = left, quad_[0].v = bottom;
        quad_[1].u = left, quad_[1].v = top;
        quad_[2].u = right, quad_[2].v = bottom;
        quad_[3].u = right, quad_[3].v = top;
        vertexBufferStale_ = true;
    }
    // Positions depend on no setter, so this runs on the first refresh only.
    if (positionsStale_) {
        positionsStale_ = false;
        const float x[4] = {-1, -1, 1, 1};
        const float y[4] = {1, -1, 1, -1};
        for (size_t i = 0; i < 4; ++i) {
            quad_[i].x = x[i];
            quad_[i].y = y[i];
            quad_[i].z = 0;
        }
        vertexBufferStale_ = true;
    }
    return quad_;
}

void SpriteComponent::Draw(const float* mvp) {
    if (!units_[0].texture) return;
    RefreshQuad();
    GLDevice* device = BoundDevice();
    const Ref<CommandQueue>& queue = engine_->GetCommandQueue();
    // Leaving here keeps vertexBufferStale_ set, so the refreshed quad is still uploaded by the
    // first draw that has a device.
    if (!device || !queue) {
        LogMessage(kSpriteComponentLogFile, __LINE__, kLogError)("draw without a render device");
        return;
    }
    Ref<CommandBuffer> commands = queue->CreateCommandBuffer();
    Ref<GLRenderCommandEncoder> encoder = commands->CreateRenderCommandEncoder();

    if (vertexBufferStale_) {
        // The first draw creates the buffer with the quad already in it; later draws reuse the
        // buffer and replace its contents.
        if (vertexData_) {
            const Ref<GLVertexBuffer>& buffer = vertexData_->GetVertexBuffer(0).buffer;
            if (buffer) buffer->Upload(quad_.data(), kQuadBytes, 1);
        } else {
            vertexData_ = device->CreateVertexData();
            vertexData_->SetVertexBuffer(
                0, device->CreateVertexBuffer(BufferDesc{1, kQuadBytes}, quad_.data()),
                sizeof(QuadVertex), 0);
            // The layout is read only while the vertex data is being made, so SetVertexLayout has
            // to come before the first draw. The fallback puts the coordinates at byte 12, right
            // after three 4-byte floats.
            Ref<VertexLayout> layout = layout_;
            if (!layout) {
                layout = MakeRef<VertexLayout>(
                    engine_, std::vector<VertexAttribute>{
                                 {"a_position", 3, false, 0, 0, 3, kComponentFloat, -1, 0},
                                 {"a_texcoord0", 3, false, 0, 12, 2, kComponentFloat, -1, 0}});
            }
            vertexData_->SetVertexLayout(layout);
        }
        vertexBufferStale_ = false;
    }

    encoder->SetProgram(state_.program);
    state_.ApplyUniform(UniformValue::FromMat4("u_mvp", mvp), device);
    encoder->SetUniformSet(state_.uniforms);
    encoder->SetVertexData(vertexData_);
    // The map has no fixed order, which is harmless because each binding carries its own unit and
    // name.
    for (const auto& [unit, binding] : bindings_) {
        encoder->SetTexture(binding.name.c_str(), binding.texture, unit);
    }
    encoder->SetBlendFunc(state_.blendSource, state_.blendDestination);
    encoder->DrawArrays(kPrimitiveTriangleStrip, 0, 4);
    encoder->EndEncoding();
    commands->Commit();
}

}  // namespace tolm
