#include "renderer/nodes/CommonDisplayNode.h"

#include "renderer/engine/Engine.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

CommonDisplayNode::CommonDisplayNode(uint32_t id) : RenderNode(id) {}

CommonDisplayNode::~CommonDisplayNode() = default;

void CommonDisplayNode::AttachSurface(const Surface& surface) {
    GLContext* context = BoundContext();
    const uint32_t name =
        context ? context->GetSurfaceFramebuffer(surface) : GLContext::kNoFramebuffer;
    if (name == GLContext::kNoFramebuffer) {
        DropFramebuffer();
        return;
    }
    // The context owns the surface's framebuffer and renderbuffer; the node only binds them.
    Ref<GLFramebuffer> framebuffer = MakeRef<GLFramebuffer>(BoundEngine());
    framebuffer->Wrap(name, false);
    DropFramebuffer();
    framebuffer_ = std::move(framebuffer);
}

void CommonDisplayNode::PushFramebuffer() {
    GLDevice* device = BoundDevice();
    if (!framebuffer_ || !device || pushed_) return;
    device->GetStateManager().PushFramebuffer(framebuffer_.get());
    pushed_ = true;
}

void CommonDisplayNode::PopFramebuffer() {
    GLDevice* device = BoundDevice();
    if (!pushed_ || !device) return;
    device->GetStateManager().PopFramebuffer(framebuffer_.get());
    pushed_ = false;
}

GLContext* CommonDisplayNode::BoundContext() const {
    GLDevice* device = BoundDevice();
    return device ? device->GetContext().get() : nullptr;
}

bool CommonDisplayNode::FramebufferMatches(const Surface& surface) const {
    GLContext* context = BoundContext();
    if (!framebuffer_ || !context) return false;
    return framebuffer_->GetName() == context->GetSurfaceFramebuffer(surface);
}

void CommonDisplayNode::DropFramebuffer() {
    // Never drop a framebuffer that is still on the state manager's stack.
    if (pushed_) PopFramebuffer();
    framebuffer_ = nullptr;
}

void CommonDisplayNode::DrawInputsToTargets() {
    const std::vector<Input>& inputs = GetInputs();
    for (size_t i = inputs.size(); i-- > 0;) {
        if (i >= GetInputs().size()) continue;
        const Input input = GetInputs()[i];  // keeps the target referenced during the draw
        if (!input.node) continue;
        if (!input.target) {
            TOLM_LOG(kLogError)("Display target invalid which in targetnode");
            continue;
        }
        DrawInput(input, false);
    }
}

Ref<Texture> CommonDisplayNode::FirstInputTexture() const {
    const std::vector<Input>& inputs = GetInputs();
    if (inputs.empty() || !inputs.front().target) return nullptr;
    return inputs.front().target->GetTexture();
}

}  // namespace tolm
