#pragma once
// GL buffer objects for vertices (GL_ARRAY_BUFFER) and indices (GL_ELEMENT_ARRAY_BUFFER). Made and
// filled by the device in one step; updated with Upload. New data orphans the store (a null
// glBufferData) and is written through a mapping where the device maps buffers, so draws still
// reading the old contents need not be waited for. Render thread only; the destructor deletes the
// GL buffer.

#include <cstdint>

#include "renderer/rhi/Object.h"

namespace tolm {

class GLDevice;

inline constexpr uint32_t kBufferKindVertex = 7;
inline constexpr uint32_t kBufferKindIndex = 8;

class GLBuffer : public Object {
  public:
    ~GLBuffer() override;
    virtual uint32_t GetKind() const = 0;

    // Generates a GL name and uploads. True (a failed upload is only logged).
    bool Create(const void* data, uint32_t size, uint32_t usage);
    // Replaces the contents; a size below 1 or a buffer without name logs and changes nothing.
    void Upload(const void* data, uint32_t size, uint32_t usage);
    // Binds to the buffer's target through the state manager.
    void Bind();
    uint32_t GetName() const { return name_; }
    uint32_t GetSize() const { return size_; }
    uint32_t GetTarget() const { return target_; }

  protected:
    GLBuffer(GLDevice* device, uint32_t target) : target_(target), device_(device) {}

  private:
    uint32_t size_ = 0;
    uint32_t name_ = 0;
    uint32_t target_;
    GLDevice* device_;
};

class GLVertexBuffer : public GLBuffer {
  public:
    explicit GLVertexBuffer(GLDevice* device);
    uint32_t GetKind() const override { return kBufferKindVertex; }
};

class GLIndexBuffer : public GLBuffer {
  public:
    explicit GLIndexBuffer(GLDevice* device);
    uint32_t GetKind() const override { return kBufferKindIndex; }
};

// The GL usage of a usage code: 0 static, 1 dynamic, 2 stream, others static.
uint32_t GLUsageOf(uint32_t usage);

}  // namespace tolm
