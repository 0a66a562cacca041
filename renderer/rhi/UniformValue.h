#pragma once
// UniformValue: a shader parameter travelling as a name, a value type code and an owned copy of
// its bytes, with a size in bytes and a count of elements. Copying copies the bytes. Plain value;
// one thread at a time.
//
// Type codes: 1-6 and 17 one integer; 7, 8, 21 one float; 9-12 int arrays of 1-4 components;
// 13-16 float arrays of 1-4 components; 18-20 ivec2-4 and 22-24 vec2-4 (one each); 25 mat3;
// 26 mat4 (arrays by count); 0 the uniform's own GL type (encoder only).

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

enum UniformType : uint8_t {
    kUniformFromGLType = 0,
    kUniformInt = 5,
    kUniformHalfFloat = 7,
    kUniformFloat = 8,
    kUniformIntArray = 9,
    kUniformIVec2Array = 10,
    kUniformIVec3Array = 11,
    kUniformIVec4Array = 12,
    kUniformFloatArray = 13,
    kUniformVec2Array = 14,
    kUniformVec3Array = 15,
    kUniformVec4Array = 16,
    kUniformInt1 = 17,
    kUniformIVec2 = 18,
    kUniformIVec3 = 19,
    kUniformIVec4 = 20,
    kUniformFloat1 = 21,
    kUniformVec2 = 22,
    kUniformVec3 = 23,
    kUniformVec4 = 24,
    kUniformMat3 = 25,
    kUniformMat4 = 26,
};

class UniformValue {
  public:
    UniformValue() = default;

    static UniformValue FromData(const std::string& name, uint8_t type, const void* data,
                                 uint32_t size, uint32_t count);
    static UniformValue FromFloat(const std::string& name, float value);
    static UniformValue FromMat4(const std::string& name, const float* matrix);
    static UniformValue FromMat4Array(const std::string& name, const float* matrices, uint32_t n);
    // Fills this value (copying `size` bytes of `data`; null data gives zero bytes).
    void Set(const std::string& name, uint8_t type, const void* data, uint32_t size,
             uint32_t count);

    // Same size, count, type and bytes (names are not compared).
    bool Equals(const UniformValue& other) const;

    const std::string& GetName() const { return name_; }
    uint8_t GetType() const { return type_; }
    const uint8_t* GetData() const { return data_.data(); }
    uint32_t GetSize() const { return uint32_t(data_.size()); }
    uint32_t GetCount() const { return count_; }

  private:
    std::string name_;
    uint8_t type_ = 0;
    std::vector<uint8_t> data_;
    uint32_t count_ = 0;
};

}  // namespace tolm
