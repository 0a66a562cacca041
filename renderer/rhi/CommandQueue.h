#pragma once
// The command model over immediate-mode GL: a queue hands out command buffers; a buffer hands out
// render command encoders and replays them in creation order at Commit, then drops them. Render
// thread only.

#include <vector>

#include "renderer/rhi/RenderCommandEncoder.h"

namespace tolm {

class GLDevice;

class CommandBuffer : public Object {
  public:
    explicit CommandBuffer(GLDevice* device) : device_(device) {}
    Ref<GLRenderCommandEncoder> CreateRenderCommandEncoder();
    // Executes every encoder in order, then releases them.
    void Commit();
    void Flush();
    void Finish();
    size_t GetEncoderCount() const { return encoders_.size(); }

  private:
    std::vector<Ref<GLRenderCommandEncoder>> encoders_;
    GLDevice* device_;
};

class CommandQueue : public Object {
  public:
    explicit CommandQueue(GLDevice* device) : device_(device) {}
    Ref<CommandBuffer> CreateCommandBuffer();

  private:
    GLDevice* device_;
};

}  // namespace tolm
