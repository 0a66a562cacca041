#pragma once
// VertexData: which vertex buffers feed a draw (four slots, each with a stride and an offset),
// the index buffer and the attribute layout. GLVertexData turns it into GL vertex-attribute state,
// kept in a vertex array object where the device has them, so the attribute calls run only when
// the program or a slot changed. Render thread only.

#include <cstdint>

#include "renderer/rhi/GLBuffer.h"
#include "renderer/rhi/VertexLayout.h"

namespace tolm {

class GLDevice;
class GLProgram;

inline constexpr uint32_t RENDERER_MAX_VERTEX_BUFFER_NUM = 4;

struct VertexBufferSlot {
    Ref<GLVertexBuffer> buffer;
    uint32_t stride = 0;
    uint32_t offset = 0;  // stored only
    bool changed = false;
};

class VertexData : public Object {
  public:
    // Prepares GL's attribute state for the next draw (GLVertexData); nothing here.
    virtual void Bind() {}

    // Slot index 4 or more logs and changes nothing. A different buffer, or the same buffer with
    // another stride or offset, marks the slot changed.
    void SetVertexBuffer(uint32_t slot, const Ref<GLVertexBuffer>& buffer, uint32_t stride,
                         uint32_t offset);
    // The slot's record; index 4 or more logs and answers slot 0.
    const VertexBufferSlot& GetVertexBuffer(uint32_t slot) const;
    // A different index buffer or layout makes the next bind configure the attributes again.
    void SetIndexBuffer(const Ref<GLIndexBuffer>& buffer);
    const Ref<GLIndexBuffer>& GetIndexBuffer() const { return indexBuffer_; }
    void SetVertexLayout(const Ref<VertexLayout>& layout);
    const Ref<VertexLayout>& GetVertexLayout() const { return layout_; }
    bool HasChanges() const;

  protected:
    VertexBufferSlot slots_[RENDERER_MAX_VERTEX_BUFFER_NUM];
    Ref<GLIndexBuffer> indexBuffer_;
    Ref<VertexLayout> layout_;
    bool layoutChanged_ = false;
};

class GLVertexArray : public Object {
  public:
    GLVertexArray();
    ~GLVertexArray() override;
    uint32_t GetName() const { return name_; }

  private:
    uint32_t name_ = 0;
};

class GLVertexData : public VertexData {
  public:
    explicit GLVertexData(GLDevice* device) : device_(device) {}
    // Prepares the attributes for the next draw; the program is already in use. The layout must
    // be set, and every slot an attribute names must hold a buffer (attributes of empty slots are
    // skipped with a log line).
    void Bind() override;

  private:
    void Configure();

    Ref<GLVertexArray> vertexArray_;
    GLDevice* device_;
    WeakRef<GLProgram> program_;  // current when last configured
};

}  // namespace tolm
