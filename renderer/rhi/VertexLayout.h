#pragma once
// VertexLayout: the attribute descriptions of vertex data, made by the render nodes and shader
// passes from a list of VertexAttribute records (the list is copied) and handed to
// VertexData::SetVertexLayout. Not changed while a vertex data holds it. Render thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/rhi/Object.h"

namespace tolm {

// Component type codes (shared with uniform value types 1 to 8).
enum ComponentType : uint8_t {
    kComponentByte = 1,
    kComponentUnsignedByte = 2,
    kComponentShort = 3,
    kComponentUnsignedShort = 4,
    kComponentInt = 5,
    kComponentUnsignedInt = 6,
    kComponentHalfFloat = 7,
    kComponentFloat = 8,
};

struct VertexAttribute {
    std::string name;
    uint8_t reserved = 0;  // not read by the vertex data
    bool normalized = false;
    uint32_t divisor = 0;  // 0 = per vertex
    uint32_t offset = 0;   // bytes within the vertex
    uint32_t components = 0;
    uint8_t type = kComponentFloat;
    int32_t defaultLocation = -1;  // used when the program has no attribute of the name
    uint32_t slot = 0;             // vertex buffer slot, 0 to 3
};

class VertexLayout : public Object {
  public:
    explicit VertexLayout(std::vector<VertexAttribute> attributes)
        : attributes_(std::move(attributes)) {}
    const std::vector<VertexAttribute>& GetAttributes() const { return attributes_; }

  private:
    const std::vector<VertexAttribute> attributes_;
};

// The GL type of a component type code (GL_UNSIGNED_BYTE for unknown codes).
uint32_t GLTypeOfComponent(uint8_t type);

}  // namespace tolm
