#pragma once
// The draw call an encoder records: arrays (kind 0) or elements (kind 1). Primitive codes: 0
// points, 1 lines, 2 line strip, 3 triangles, other triangle strip. Index type codes: 1 unsigned
// short, 2 unsigned int, other unsigned byte. Render thread only.

#include <cstdint>

#include "renderer/rhi/Object.h"

namespace tolm {

inline constexpr uint32_t kPrimitivePoints = 0;
inline constexpr uint32_t kPrimitiveLines = 1;
inline constexpr uint32_t kPrimitiveLineStrip = 2;
inline constexpr uint32_t kPrimitiveTriangles = 3;
inline constexpr uint32_t kPrimitiveTriangleStrip = 4;

class DrawCommand : public Object {
  public:
    virtual uint32_t GetKind() const = 0;
};

class DrawArraysCommand : public DrawCommand {
  public:
    DrawArraysCommand(uint32_t primitive, uint32_t first, uint32_t count)
        : primitive(primitive), first(first), count(count) {}
    uint32_t GetKind() const override { return 0; }
    uint32_t primitive;
    uint32_t first;
    uint32_t count;
};

class DrawElementsCommand : public DrawCommand {
  public:
    DrawElementsCommand(uint32_t primitive, uint32_t count, uint8_t indexType, uint64_t offset)
        : primitive(primitive), count(count), indexType(indexType), offset(offset) {}
    uint32_t GetKind() const override { return 1; }
    uint32_t primitive;
    uint32_t count;
    uint8_t indexType;
    uint64_t offset;  // bytes into the index buffer
};

uint32_t GLPrimitiveOf(uint32_t primitive);
uint32_t GLIndexTypeOf(uint8_t indexType);

}  // namespace tolm
