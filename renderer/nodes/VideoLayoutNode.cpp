/*
 * Draws one input as a quad placed by a layout option, either by sampling the input's rendered
 * texture or by letting the stream beneath it draw straight into the quad's pixels. OnUpdate
 * decides whether the pts is in range, and Draw then looks for a stream that qualifies for the
 * direct way. Draw passes that stream to OnDraw through streamInBox_, because OnDraw is where the
 * world matrix is known and the box can be checked. If the box does not qualify, OnDraw first
 * renders the input that Draw held back, then samples it as usual.
 */
#include "renderer/nodes/VideoLayoutNode.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>

#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/options/VideoLayoutOption.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLStateManager.h"

namespace tolm {
namespace {

// Box corners further than this from a whole pixel leave the clip to the input target.
constexpr float kPixelTolerance = 1.0f / 256.0f;
// The loadable's scale range of the area filter, which is tuned to the window-size draw.
constexpr int32_t kAreaFilterRange = 2;

// The box draw calls the stream alone, so a node with children or a render tree has to take the
// usual way or that content would be lost.
bool Plain(const QVNNode& node) {
    return node.GetVisible() != 0 && node.GetChildren().empty() && !node.GetRenderTree();
}

// `value` rounded when it lies within the tolerance of a whole number.
bool WholePixel(float value, int32_t* out) {
    const float rounded = std::round(value);
    // The negated comparison also rejects NaN, and the 1e8 bound keeps the cast to int32_t in
    // range. With the tolerance of 0.0039, 100.003 becomes 100 while 100.01 is refused.
    if (!(std::fabs(value - rounded) <= kPixelTolerance) || std::fabs(rounded) > 1e8f) return false;
    *out = int32_t(rounded);
    return true;
}

}  // namespace

const char* VideoLayoutNode::VertexSource() {
    return "attribute vec4 a_position;\n"
           "attribute vec2 a_texcoord;\n"
           "uniform mat4 u_mvp;\n"
           "uniform mat4 textureMatrix;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    gl_Position = u_mvp * vec4(a_position.xyz, 1.0);\n"
           "    v_texcoord = (textureMatrix * vec4(a_texcoord, 0.0, 1.0)).xy;\n"
           "}\n";
}

const char* VideoLayoutNode::FragmentSource() {
    return "#ifdef GL_ES\n"
           "precision mediump float;\n"
           "#endif\n"
           "uniform sampler2D TOLM_Tex0;\n"
           "uniform float premultiplied;\n"
           "uniform float uAlpha;\n"
           "varying vec2 v_texcoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 color = texture2D(TOLM_Tex0, v_texcoord);\n"
           "    if (premultiplied > 0.5 && color.a > 0.0) color.rgb /= color.a;\n"
           "    gl_FragColor = vec4(color.rgb, color.a * uAlpha);\n"
           "}\n";
}

VideoLayoutNode::VideoLayoutNode(uint32_t id) : FrameAnimationNode(id) {
    SetName("VideoLayoutNode");
    SetProgram(ProgramDescriptor{kProgramFromSource, VertexSource(), FragmentSource()});
}

VideoLayoutNode::~VideoLayoutNode() = default;

void VideoLayoutNode::SetLayoutOption(const zerivo::nerbo::VideoLayoutOption& option) {
    // The layout alpha is not part of SetLayout's placement; it reaches the picture as uAlpha in
    // OnDraw.
    layoutAlpha_ = option.alpha;
    SetLayout(Vec2(option.position[0], option.position[1]), Vec2(option.size[0], option.size[1]),
              option.rotation, option.scale);
}

void VideoLayoutNode::OnUpdate(int64_t pts) {
    // Testing the elapsed time avoids forming start + duration, which could overflow for a very
    // long duration. With start 1000 and duration 500, pts 1500 is shown and 1501 is not.
    shown_ = GetStart() <= pts && pts - GetStart() <= GetDuration();
    FrameAnimationNode::OnUpdate(pts);
}

LoadableNode* VideoLayoutNode::StreamToDrawInBox() const {
    const std::vector<Input>& inputs = GetInputs();
    // The box draw bypasses this node's shader, so an alpha below 1 or a keyframe action would
    // have no effect there.
    if (!shown_ || inputs.size() != 1 || !inputs.front().target || layoutAlpha_ < 1.0f ||
        GetAlpha() < 1.0f || !GetActions().empty()) {
        return nullptr;
    }
    auto* eq = ::tolm::RTTI_Cast<VideoEqNode>(inputs.front().node);
    // The equaliser itself is skipped by the box draw, which is only right while it has no stages
    // to apply.
    if (!eq || !Plain(*eq) || !eq->GetStages().empty() || eq->GetInputs().size() != 1 ||
        !eq->GetInputs().front().target) {
        return nullptr;
    }
    auto* stream = ::tolm::RTTI_Cast<LoadableNode>(eq->GetInputs().front().node);
    if (!stream) return nullptr;
    // A clear of partial alpha would be mixed over the window by the copy; none (or a
    // transparent one) leaves the box's background wherever the picture does not cover it.
    const uint8_t clearAlpha = stream->getClearEnabled() ? stream->getClearColor().a : 0;
    if (!Plain(*stream) || (clearAlpha != 0 && clearAlpha != 255) || stream->drawAlpha() < 1.0f ||
        stream->getRange() == kAreaFilterRange || !stream->getInnerNode().GetActions().empty()) {
        return nullptr;
    }
    return stream;
}

void VideoLayoutNode::Draw(const Mat4& parent) {
    LoadableNode* stream = GetVisible() != 0 ? StreamToDrawInBox() : nullptr;
    if (!stream) {
        FrameAnimationNode::Draw(parent);
        return;
    }
    // The input is drawn (or not) by OnDraw.
    streamInBox_ = stream;
    // Calling QVNNode::Draw directly steps over FrameAnimationNode::Draw, so the input is not
    // rendered before it is known whether its target is needed.
    QVNNode::Draw(parent);
    // OnDraw clears this too; doing it here keeps the pointer from outliving the call if OnDraw
    // did not run.
    streamInBox_ = nullptr;
}

bool VideoLayoutNode::DrawStreamInBox(LoadableNode& stream, const Mat4& world) {
    const Mat4 mvp = world * GetModelMatrix();
    // Column-major: m[0] and m[5] are the quad's half extents and m[12] and m[13] its centre, in
    // device coordinates.
    const float* m = mvp.m;
    // Affine, unturned and unmirrored in x and y: the quad is a box.
    if (m[1] != 0.0f || m[4] != 0.0f || m[3] != 0.0f || m[7] != 0.0f || m[15] != 1.0f ||
        !(m[0] > 0.0f) || !(m[5] > 0.0f)) {
        return false;
    }
    GLDevice* device = BoundDevice();
    // The code below sets its own scissor and then disables the test, which would destroy a
    // scissor the caller had on.
    if (!device || TOLM_GL(glIsEnabled, GL_SCISSOR_TEST)) return false;
    GLStateManager& state = device->GetStateManager();
    const GLViewportRect viewport = state.GetViewport();
    if (viewport.width <= 0 || viewport.height <= 0) return false;
    // Maps -1..1 onto the viewport. With origin 0 and width 1280, centre 0 and half extent 0.5
    // give edges (0.5 * 0.5 * 1280) = 320 and 960.
    auto pixel = [](float ndc, int32_t origin, int32_t size) {
        return float(origin) + (ndc + 1.0f) * 0.5f * float(size);
    };
    int32_t left = 0, right = 0, bottom = 0, top = 0;
    if (!WholePixel(pixel(m[12] - m[0], viewport.x, viewport.width), &left) ||
        !WholePixel(pixel(m[12] + m[0], viewport.x, viewport.width), &right) ||
        !WholePixel(pixel(m[13] - m[5], viewport.y, viewport.height), &bottom) ||
        !WholePixel(pixel(m[13] + m[5], viewport.y, viewport.height), &top) || right <= left ||
        top <= bottom) {
        return false;
    }
    GLint limits[2] = {0, 0};
    TOLM_GL(glGetIntegerv, GL_MAX_VIEWPORT_DIMS, limits);
    // GL silently clamps a larger viewport, which would shrink the picture instead of cropping it.
    if (right - left > limits[0] || top - bottom > limits[1]) return false;
    // The clear stays inside the box and the viewport, as the copy would.
    const int32_t x0 = std::max(left, viewport.x),
                  x1 = std::min(right, viewport.x + viewport.width);
    const int32_t y0 = std::max(bottom, viewport.y);
    const int32_t y1 = std::min(top, viewport.y + viewport.height);
    if (x1 <= x0 || y1 <= y0) return true;  // wholly outside: nothing shows
    // The viewport takes the whole box even where it overhangs, so the picture keeps its scale.
    // For a box from -100 to 700 in a viewport of 0 to 640, the viewport is 800 wide and the
    // scissor cuts it to 0..640. The scissor is also what confines a clear, since glClear ignores
    // the viewport.
    state.PushViewport(GLViewportRect{left, bottom, right - left, top - bottom}, false);
    TOLM_GL(glScissor, x0, y0, x1 - x0, y1 - y0);
    TOLM_GL(glEnable, GL_SCISSOR_TEST);
    // A transparent clear would wipe the background the copy lets show.
    const uint8_t clearEnabled = stream.getClearEnabled();
    if (stream.getClearColor().a != 255) stream.setClearEnabled(0);
    // Identity, because the viewport already does the placing.
    stream.Draw(Mat4());
    // Restored so that the stream's later draws clear as configured.
    stream.setClearEnabled(clearEnabled);
    TOLM_GL(glDisable, GL_SCISSOR_TEST);
    state.PopViewport(1);
    return true;
}

bool VideoLayoutNode::OnDraw(const Mat4& world) {
    if (LoadableNode* stream = streamInBox_) {
        // Cleared before the attempt, so the handover is used once.
        streamInBox_ = nullptr;
        if (DrawStreamInBox(*stream, world)) {
            // The equaliser was never drawn, so it takes over the drawn flag from the stream that
            // stood in for it.
            if (stream->HasFlags(kNodeFlagDrawn))
                GetInputs().front().node->AddFlags(kNodeFlagDrawn);
            return true;
        }
        // As the render node draw would have: the equaliser covers its target whole.
        const Input& input = GetInputs().front();
        auto* node = ::tolm::RTTI_Cast<RenderNode>(input.node);
        DrawInput(input, node && node->FillsInputTarget());
    }
    // Also reached after a refused box draw, by which time DrawInput has dealt with the input's
    // target.
    if (!shown_ || GetInputs().empty()) return false;
    const Ref<Texture> texture = GetInputTexture(0);
    if (!texture) return false;
    ShaderPass& pass = GetShaderPass();
    GetKeyframeState().applyToShaderPass(pass, GetProgram());
    pass.ClearTextures();
    pass.SetTexture(texture, 0);
    const Mat4 identity;
    pass.SetUniform("textureMatrix", kUniformMat4, identity.m, sizeof(identity.m), 1);
    const float premultiplied = IsPremultiplied() ? 1.0f : 0.0f;
    pass.SetUniform("premultiplied", kUniformFloat, &premultiplied, sizeof(premultiplied), 1);
    pass.SetUniform("uAlpha", kUniformFloat, &layoutAlpha_, sizeof(layoutAlpha_), 1);
    if (IsPremultiplied() && GetAlpha() >= 1.0f) {
        pass.SetBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        pass.SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    const Mat4 mvp = world * GetModelMatrix();
    pass.Draw(mvp.m);
    return true;
}

}  // namespace tolm
