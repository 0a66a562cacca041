#include "renderer/rhi/PipelineDescriptor.h"

#include "renderer/rhi/StringFormat.h"

namespace tolm {

// Both shaders are stored even when the result is false, so a shader compiled later can still make
// the descriptor valid.
bool PipelineDescriptor::SetShaders(const Ref<GLShader>& vertex, const Ref<GLShader>& fragment) {
    vertex_ = vertex;
    fragment_ = fragment;
    return IsValid();
}

bool PipelineDescriptor::SetShadersAndKind(const Ref<GLShader>& vertex,
                                           const Ref<GLShader>& fragment, uint8_t kind) {
    kind_ = kind;
    return SetShaders(vertex, fragment);
}

bool PipelineDescriptor::IsValid() const {
    return vertex_ && fragment_ && vertex_->IsCompiled() && fragment_->IsCompiled();
}

std::string PipelineDescriptor::GetKey() const {
    // An invalid pair gives an empty key; valid shaders named 3 and 4 give "(3,4)".
    if (!IsValid()) return {};
    return StringFormat("(%d,%d)", int(vertex_->GetName()), int(fragment_->GetName()));
}

}  // namespace tolm
