/*
 * Keeps shader values by name and sends them to a GL program when they may have gone stale.
 * Setters store changes and raise a shared dirty flag; applying checks that flag and the program's
 * record of the last applied set, puts the program in use, discards names it lacks and passes the
 * rest to a type switch that picks the matching setter. The switch limits array lengths to the
 * bytes supplied and also serves callers that count scalars instead of elements.
 */
#include "renderer/rhi/UniformSet.h"

#include <algorithm>
#include <cstring>

#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"

namespace tolm {
namespace detail {
namespace {

// Elements of `components` 32-bit values that fit `size` bytes, at most `wanted`.
int32_t FittingCount(size_t size, uint32_t components, uint32_t wanted) {
    // Rounds down, so a partial element is dropped: 40 bytes of 4-component values hold 2
    // elements, and fewer than 16 bytes give 0, on which the callers skip the GL call.
    const size_t fit = size / (size_t(components) * 4);
    return int32_t(std::min<size_t>(fit, wanted));
}

uint8_t TypeFromGL(uint32_t glType) {
    switch (glType) {
        case GL_BYTE:
            return 1;
        case GL_UNSIGNED_BYTE:
            return 2;
        case GL_SHORT:
            return 3;
        case GL_UNSIGNED_SHORT:
            return 4;
        case GL_INT:
            return 5;
        case GL_UNSIGNED_INT:
            return 6;
        case GL_FLOAT:
            return 8;
        case GL_HALF_FLOAT:
            return 7;
        // Other GL types, samplers among them, get code 2, which ends in the single-integer call
        // that sampler uniforms need.
        default:
            return 2;
    }
}

}  // namespace

void ApplyUniform(GLProgram& program, const std::string& name, uint8_t type, const void* data,
                  size_t size, uint32_t count, bool scalarCount) {
    if (!data) return;
    // Scalars are read one by one, so nothing past what the call needs is touched.
    auto readInt = [data](size_t i) {
        int32_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(data) + 4 * i, 4);
        return v;
    };
    auto readFloat = [data](size_t i) {
        float v;
        std::memcpy(&v, static_cast<const uint8_t*>(data) + 4 * i, 4);
        return v;
    };
    const auto* intData = static_cast<const int32_t*>(data);
    const auto* floatData = static_cast<const float*>(data);
    // Elements of an array call: the encoder passes scalars, a set passes elements.
    auto elements = [&](uint32_t components) {
        // With 8 scalars of 4 components in 32 bytes, 8 / 4 gives 2 elements; a set would pass 2
        // directly.
        return FittingCount(size, components, scalarCount ? count / components : count);
    };
    switch (type) {
        case 0:
            if (scalarCount) {
                // Code 0 takes the type from the program's own uniform; the mapping never yields
                // 0, so the call nests once at most. A set's value with code 0 sends nothing.
                if (const GLVariableInfo* info = program.GetUniformInfo(name)) {
                    ApplyUniform(program, name, TypeFromGL(info->type), data, size, count, true);
                }
            }
            break;
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 17:
            if (size >= 4) program.SetUniform1i(name, readInt(0));
            break;
        case 7:
        case 8:
        case 21:
            if (size >= 4) program.SetUniform1f(name, readFloat(0));
            break;
        case 9:
            if (int32_t n = elements(1)) program.SetUniform1iv(name, intData, n);
            break;
        case 10:
            if (int32_t n = elements(2)) program.SetUniform2iv(name, intData, n);
            break;
        case 11:
            if (int32_t n = elements(3)) program.SetUniform3iv(name, intData, n);
            break;
        case 12:
            if (int32_t n = elements(4)) program.SetUniform4iv(name, intData, n);
            break;
        case 13:
            if (int32_t n = elements(1)) program.SetUniform1fv(name, floatData, n);
            break;
        case 14:
            if (int32_t n = elements(2)) program.SetUniform2fv(name, floatData, n);
            break;
        case 15:
            if (int32_t n = elements(3)) program.SetUniform3fv(name, floatData, n);
            break;
        case 16:
            if (int32_t n = elements(4)) program.SetUniform4fv(name, floatData, n);
            break;
        case 18:
            if (size >= 8) program.SetUniform2i(name, readInt(0), readInt(1));
            break;
        case 19:
            if (size >= 12) program.SetUniform3i(name, readInt(0), readInt(1), readInt(2));
            break;
        case 20:
            if (size >= 16)
                program.SetUniform4i(name, readInt(0), readInt(1), readInt(2), readInt(3));
            break;
        case 22:
            if (size >= 8) program.SetUniform2f(name, readFloat(0), readFloat(1));
            break;
        case 23:
            if (size >= 12) program.SetUniform3f(name, readFloat(0), readFloat(1), readFloat(2));
            break;
        case 24:
            if (size >= 16)
                program.SetUniform4f(name, readFloat(0), readFloat(1), readFloat(2), readFloat(3));
            break;
        case 25:
            if (size >= 36) program.SetUniformMatrix3fv(name, floatData, 1);
            break;
        case 26:
            // A matrix takes 64 bytes. Scalar-counting callers send one at most, while a set can
            // send an array: 128 bytes with count 2 sends 2.
            if (int32_t n = FittingCount(size, 16, scalarCount ? 1 : count)) {
                program.SetUniformMatrix4fv(name, floatData, n);
            }
            break;
        default:
            break;
    }
}

}  // namespace detail

void UniformSet::SetUniform(const UniformValue& value) {
    GLProgram* program = program_.Get();
    // A clean set was already pruned against this program by Apply, so an unknown name would be
    // erased there anyway; returning here keeps the set clean.
    if (program && !dirty_ && !program->GetUniformInfo(value.GetName())) return;
    auto it = values_.find(value.GetName());
    if (it != values_.end() && it->second.Equals(value)) return;
    values_[value.GetName()] = value;
    dirty_ = true;
}

void UniformSet::SetProgram(const Ref<GLProgram>& program) {
    if (program_.Refers(program.get()) || (program_.Empty() && !program)) return;
    program_ = WeakRef<GLProgram>(program.get());
    dirty_ = true;
}

const UniformValue* UniformSet::Find(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

void UniformSet::Apply() {
    GLProgram* program = program_.Get();
    if (!program || values_.empty()) return;
    if (!dirty_ && program->GetLastUniformSet().Refers(this) && !program->IsShaderShared()) return;
    // glUniform calls write to the program in use, so this must come before the loop.
    program->Use();
    for (auto it = values_.begin(); it != values_.end();) {
        const UniformValue& value = it->second;
        if (!program->GetUniformInfo(it->first)) {
            // The value is gone for good: a later program that has this uniform gets it only after
            // another SetUniform. erase returns the next entry, hence no increment here.
            it = values_.erase(it);
            continue;
        }
        detail::ApplyUniform(*program, it->first, value.GetType(), value.GetData(), value.GetSize(),
                             value.GetCount(), false);
        ++it;
    }
    dirty_ = false;
    // Lets the next Apply skip; when another set is applied to the same program, this record
    // changes and a clean set sends its values again.
    program->SetLastUniformSet(this);
}

}  // namespace tolm
