/*
 * Runs application callbacks around one textured draw. OnUpdate only stores the time that the next
 * OnDraw hands to the texture callback. OnDraw lets that callback pick a texture name, puts back
 * the framebuffer and viewport, wraps a foreign name in a texture object and draws the result
 * through pass_. The callback's duration feeds a running average on the way.
 */
#include "renderer/nodes/CustomNode.h"

#include <GLES2/gl2.h>

#include <chrono>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/EffectShaderSupport.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {
namespace {

int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CustomNode::CustomNode(uint32_t id) : RenderNode(id) {
    SetName("CustomNode");
    pass_.SetShader(effect::PlainProgram(effect::CopyFragmentSource()));
}

CustomNode::~CustomNode() {
    if (destroy_) {
        DestroyCallback destroy = std::move(destroy_);
        destroy();
    }
    init_ = nullptr;
    texture_ = nullptr;
}

void CustomNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
}

bool CustomNode::Setup() {
    if (init_) {
        int64_t value = 0;
        init_(&value);
    }
    return RenderNode::Setup();
}

void CustomNode::OnUpdate(int64_t pts) {
    lastPts_ = pts;
}

bool CustomNode::OnDraw(const Mat4& world) {
    const Ref<Texture> input = effect::FirstInputTexture(*this);
    if (!input) return false;
    // With no array buffer bound, callback code that gives client memory to glVertexAttribPointer
    // has its pointers read as addresses, not as offsets into a buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    GLint framebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);

    const uint32_t width = input->GetSize().width;
    const uint32_t height = input->GetSize().height;
    uint32_t name = input->GetName();
    if (texture_) {
        const int64_t t0 = clock_ ? clock_() : SteadyMilliseconds();
        name = texture_(name, width, height, lastPts_);
        const int64_t t1 = clock_ ? clock_() : SteadyMilliseconds();
        // The first sample is taken whole because averageMs_ starts at -1. Later ones weigh half:
        // an average of 10 and a call of 21 ms give (10 + 21) / 2 = 15, cut to whole milliseconds.
        averageMs_ = averageMs_ >= 0 ? (averageMs_ - t0 + t1) / 2 : t1 - t0;

        GLint framebufferAfter = 0;
        GLint viewportAfter[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebufferAfter);
        glGetIntegerv(GL_VIEWPORT, viewportAfter);
        if (framebufferAfter != framebuffer) glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
        if (viewportAfter[0] != viewport[0] || viewportAfter[1] != viewport[1] ||
            viewportAfter[2] != viewport[2] || viewportAfter[3] != viewport[3]) {
            glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        }
    }

    Ref<Texture> shown = input;
    if (name == 0) {
        // Texture 0 is no picture: the input is shown instead.
        TOLM_LOG(kLogWarning)
        ("CustomNode id %u: texture callback answered 0, input shown", GetId());
    } else if (name != input->GetName()) {
        // Without a device, or when wrapping fails, shown still holds the input, so a picture is
        // drawn either way.
        GLDevice* device = BoundDevice();
        Ref<GLTexture2D> wrapped = device ? device->WrapTexture(name, width, height, 1u) : nullptr;
        if (wrapped) shown = wrapped;
    }
    (void)world;
    pass_.ClearTextures();
    pass_.SetTexture(shown, 0);
    pass_.Draw(Mat4().m);
    return true;
}

}  // namespace tolm
