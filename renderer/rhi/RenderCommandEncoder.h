#pragma once
// A render command encoder records one draw: program, vertex data, uniform set, textures, blend
// factors and the draw call, replayed by its command buffer at commit (Execute). Clear, viewport,
// cull mode, front face, line width, attribute pointers and single uniforms act on GL at once.
//
// Textures at replay, in the order they were set (index i): a binding with a unit of 0 or more
// and no sampler name goes to its unit; a named binding goes to unit i and sets that sampler
// uniform to i, when the program has it. Textures stay bound after the draw. After the draw, an
// encoder's own viewport is popped and the buffer bindings are reset.
//
// Render thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/rhi/Color4B.h"
#include "renderer/rhi/DrawCommand.h"
#include "renderer/rhi/GLBuffer.h"
#include "renderer/rhi/GLProgram.h"
#include "renderer/rhi/Texture.h"
#include "renderer/rhi/UniformSet.h"
#include "renderer/rhi/VertexData.h"

namespace tolm {

class GLDevice;

struct TextureBinding {
    Ref<Texture> texture;
    std::string name;  // sampler uniform; empty when none
    int32_t unit = 0;
};

struct ViewportRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class RenderCommandEncoder : public Object {
  public:
    void SetVertexData(const Ref<VertexData>& vertexData) { vertexData_ = vertexData; }
    void SetUniformSet(const Ref<UniformSet>& uniformSet) { uniformSet_ = uniformSet; }
    void SetDrawCommand(const Ref<DrawCommand>& command) { drawCommand_ = command; }
    // Replaces the texture of the binding with the same unit and name, or adds a binding. A null
    // name counts as empty.
    void SetTexture(const char* name, const Ref<Texture>& texture, int32_t unit);
    void SetTexture(const Ref<Texture>& texture, int32_t unit) {
        SetTexture(nullptr, texture, unit);
    }
    const std::vector<TextureBinding>& GetTextureBindings() const { return textures_; }

  protected:
    Ref<DrawCommand> drawCommand_;
    Ref<VertexData> vertexData_;
    Ref<UniformSet> uniformSet_;
    std::vector<TextureBinding> textures_;
};

class GLRenderCommandEncoder : public RenderCommandEncoder {
  public:
    explicit GLRenderCommandEncoder(GLDevice* device) : device_(device) {}

    void EndEncoding() {}
    void Clear(const Color4B& color);
    void SetViewport(const ViewportRect& rect);
    // 0 none, 1 front faces, 2 back faces; nothing when unchanged.
    void SetCullMode(uint8_t mode);
    // 0 clockwise, other counter-clockwise.
    void SetFrontFace(uint8_t face);
    void SetBlendFunc(uint32_t source, uint32_t destination);
    void SetAttribute(const std::string& name, int32_t components, int32_t stride, uint32_t offset);
    void SetAttributeBuffer(const std::string& name, int32_t components, int32_t stride,
                            uint32_t offset, const Ref<GLVertexBuffer>& buffer);
    void SetLineWidth(uint16_t width);
    void SetProgram(const Ref<GLProgram>& program) { program_ = program; }
    void DrawElements(uint32_t primitive, uint32_t count, uint8_t indexType, uint64_t offset);
    void DrawArrays(uint32_t primitive, uint32_t first, uint32_t count);
    // Sets one uniform of the program now; `count` is a number of scalar components.
    void SetUniform(const std::string& name, uint8_t type, const void* data, uint32_t count);

    // Replays the recorded draw; without a draw or a program, logs and does nothing.
    void Execute();

  private:
    GLDevice* device_;
    Ref<GLProgram> program_;
    uint32_t blendSource_ = 1;       // GL_ONE
    uint32_t blendDestination_ = 0;  // GL_ZERO
    uint8_t cullMode_ = 0;
    bool viewportPushed_ = false;
};

}  // namespace tolm
