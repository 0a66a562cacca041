#pragma once
// PipelineDescriptor: a vertex and a fragment shader that a program is linked from. Valid when both
// are present and compiled; its key is then "(%d,%d)" of the two GL shader names. Render thread
// only.

#include <cstdint>
#include <string>

#include "renderer/rhi/GLShader.h"

namespace tolm {

class PipelineDescriptor : public Object {
  public:
    bool SetShaders(const Ref<GLShader>& vertex, const Ref<GLShader>& fragment);
    bool SetShadersAndKind(const Ref<GLShader>& vertex, const Ref<GLShader>& fragment,
                           uint8_t kind);
    bool IsValid() const;
    std::string GetKey() const;

    Ref<GLShader>& VertexShader() { return vertex_; }
    Ref<GLShader>& FragmentShader() { return fragment_; }
    const Ref<GLShader>& VertexShader() const { return vertex_; }
    const Ref<GLShader>& FragmentShader() const { return fragment_; }
    uint8_t GetKind() const { return kind_; }

  private:
    Ref<GLShader> vertex_;
    Ref<GLShader> fragment_;
    uint8_t kind_ = 3;
};

}  // namespace tolm
