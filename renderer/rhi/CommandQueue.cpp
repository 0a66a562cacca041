/*
 * Creates command buffers and encoders under the owner of their creator, and replays the recorded
 * encoders at Commit.
 */
#include "renderer/rhi/CommandQueue.h"

#include "renderer/rhi/GLCall.h"

namespace tolm {

Ref<CommandBuffer> CommandQueue::CreateCommandBuffer() {
    return MakeRef<CommandBuffer>(GetOwner(), device_);
}

Ref<GLRenderCommandEncoder> CommandBuffer::CreateRenderCommandEncoder() {
    Ref<GLRenderCommandEncoder> encoder = MakeRef<GLRenderCommandEncoder>(GetOwner(), device_);
    encoders_.push_back(encoder);
    return encoder;
}

void CommandBuffer::Commit() {
    // Swapping first empties the member, so an encoder created during Execute waits for the next
    // Commit; the replayed ones are released with this local list.
    std::vector<Ref<GLRenderCommandEncoder>> encoders;
    encoders.swap(encoders_);
    for (const Ref<GLRenderCommandEncoder>& encoder : encoders) encoder->Execute();
}

void CommandBuffer::Flush() {
    TOLM_GL(glFlush);
}

void CommandBuffer::Finish() {
    TOLM_GL(glFinish);
}

}  // namespace tolm
