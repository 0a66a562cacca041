/*
 * Copies raw uniform data into a named value with a type code and an element count; the factory
 * functions all end in the one setter that makes the copy.
 */
#include "renderer/rhi/UniformValue.h"

#include <cstring>

namespace tolm {

UniformValue UniformValue::FromData(const std::string& name, uint8_t type, const void* data,
                                    uint32_t size, uint32_t count) {
    UniformValue value;
    value.Set(name, type, data, size, count);
    return value;
}

UniformValue UniformValue::FromFloat(const std::string& name, float v) {
    return FromData(name, kUniformFloat, &v, sizeof(v), 1);
}

UniformValue UniformValue::FromMat4(const std::string& name, const float* matrix) {
    return FromData(name, kUniformMat4, matrix, 64, 1);
}

UniformValue UniformValue::FromMat4Array(const std::string& name, const float* matrices,
                                         uint32_t n) {
    // Each matrix is 16 floats of 4 bytes, so n = 3 copies 192 bytes.
    return FromData(name, kUniformMat4, matrices, 64 * n, n);
}

void UniformValue::Set(const std::string& name, uint8_t type, const void* data, uint32_t size,
                       uint32_t count) {
    name_ = name;
    type_ = type;
    count_ = count;
    // With null data the value still holds size zero bytes.
    data_.assign(size, 0);
    if (data && size > 0) std::memcpy(data_.data(), data, size);
}

// Names are not compared; UniformSet looks up the stored value by name first.
bool UniformValue::Equals(const UniformValue& other) const {
    return type_ == other.type_ && count_ == other.count_ && data_ == other.data_;
}

}  // namespace tolm
