#pragma once
// UniformSet: the shader parameters of a render node: values by name, the program they are meant
// for (held weakly) and whether anything changed. The encoder applies it right before a draw;
// when the program still holds this set's values (nothing changed, the program's last applied set
// is this one, and no other program shares its shaders) the apply issues no GL call at all.
// A value whose name the program lacks is dropped. Render thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "renderer/rhi/GLProgram.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

class GLDevice;

class UniformSet : public Object {
  public:
    explicit UniformSet(GLDevice* device) : device_(device) { values_.max_load_factor(1.0f); }

    // Stores a copy unless an equal value is stored under the name; with a live program, a clean
    // set drops values the program has no uniform for.
    void SetUniform(const UniformValue& value);
    void SetProgram(const Ref<GLProgram>& program);
    void Apply();

    bool IsDirty() const { return dirty_; }
    const UniformValue* Find(const std::string& name) const;
    size_t Size() const { return values_.size(); }

  private:
    std::unordered_map<std::string, UniformValue> values_;
    WeakRef<GLProgram> program_;
    bool dirty_ = true;
    GLDevice* device_;
};

namespace detail {
// Sets one uniform of `program` from raw data by type code. `count` is the number of elements
// (a set's values) or, with `scalarCount`, the number of scalar components (the encoder's
// argument). `size` is the bytes available at `data`; calls never read past them.
void ApplyUniform(GLProgram& program, const std::string& name, uint8_t type, const void* data,
                  size_t size, uint32_t count, bool scalarCount);
}  // namespace detail

}  // namespace tolm
